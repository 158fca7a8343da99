#include "summarizer/item_summary.hpp"

#include "net/url.hpp"
#include "sites/site_hosts.hpp"
#include "summarizer/newswire_cleaner.hpp"
#include "summarizer/prefilters.hpp"
#include "summarizer/summary_builder.hpp"
#include "summarizer/unit42_cleaner.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {

namespace {

using sites::Site;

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
  if (on(Site::advisory_agency)) {
    return clean_newswire_text(text);
  }
  if (on(Site::title_line_blog)) {
    return build_summary(title, drop_title_line(text, title), k_summary_limits);
  }
  return build_summary(title, text, k_summary_limits);
}

} // namespace cti::summarizer
