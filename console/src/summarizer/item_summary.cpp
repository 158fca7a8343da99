#include "summarizer/item_summary.hpp"

#include <array>

#include "net/url.hpp"
#include "sites/site_hosts.hpp"
#include "summarizer/fortiguard_cleaner.hpp"
#include "summarizer/freebuf_cleaner.hpp"
#include "summarizer/freebuf_summary.hpp"
#include "summarizer/newswire_cleaner.hpp"
#include "summarizer/prefilters.hpp"
#include "summarizer/research_cleaners.hpp"
#include "summarizer/socprime_cleaner.hpp"
#include "summarizer/summary_builder.hpp"
#include "summarizer/unit42_cleaner.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {

namespace {

using sites::Site;

// The cleaned text of a FortiGuard post is summarised from its first 9000 bytes.
constexpr std::size_t k_fortiguard_max_bytes = 9000;
constexpr std::array<std::string_view, 3> k_page_start_markers = {"<h1", "page-title", "<main"};

// `text` from the title's first appearance (an empty title is found at the start), else from
// the first page-start marker in any letter case, else whole.
std::string_view from_page_start(std::string_view text, std::string_view title) {
  if (const std::size_t at = text.find(title); at != std::string_view::npos) {
    return text.substr(at);
  }
  // The markers are ASCII, so ASCII case folding finds them and keeps every offset.
  const std::string folded = text::to_lower_ascii(text);
  for (const std::string_view marker : k_page_start_markers) {
    if (const std::size_t at = folded.find(marker); at != std::string::npos) {
      return text.substr(at);
    }
  }
  return text;
}

// The key passage of a Unit 42 article, else the built summary; empty when page script made it in.
std::string unit42_summary(std::string_view title, std::string_view text) {
  std::string summary;
  if (auto passage = text::is_blank(text) ? std::nullopt : clean_unit42_text(text)) {
    summary = std::move(*passage);
  } else {
    summary = build_summary(title, text, k_summary_limits);
  }
  if (has_script_boilerplate(summary)) {
    summary.clear();
  }
  return summary;
}

} // namespace

std::string summarize_item(std::string_view title, std::string_view url, std::string_view content) {
  const auto parsed = net::parse_url(url);
  const std::string host = parsed ? parsed->host : std::string();
  const auto on = [&](Site site) { return sites::is_site(host, site); };

  std::string text(content);
  if (on(Site::byline_news)) {
    text = filter_byline_lines(text);
  }
  if (on(Site::meta_research_blog)) {
    text = filter_meta_lines(text);
  }

  if (on(Site::unit42_summary)) {
    return unit42_summary(title, text);
  }
  if (on(Site::fortiguard_research)) {
    const std::string cleaned = clean_fortiguard_text(from_page_start(text, title));
    return build_summary(title, text::cut_to_bytes(cleaned, k_fortiguard_max_bytes), k_summary_limits);
  }
  if (on(Site::key_passage_research)) {
    return build_summary(title, clean_generic_article(text), k_summary_limits);
  }
  if (on(Site::page_code_blog)) {
    return build_summary(title, clean_socprime_text(text), k_summary_limits);
  }
  if (on(Site::advisory_agency)) {
    return clean_newswire_text(text);
  }
  if (on(Site::title_line_blog)) {
    return build_summary(title, drop_title_line(text, title), k_summary_limits);
  }
  if (on(Site::chinese_portal)) {
    return build_summary_alt(title, clean_freebuf_text(text, title), k_summary_limits);
  }
  if (on(Site::tracker_line_blog)) {
    return build_summary(title, filter_tracker_lines(text), k_summary_limits);
  }
  return build_summary(title, text, k_summary_limits);
}

} // namespace cti::summarizer
