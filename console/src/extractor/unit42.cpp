/*
 * Chooses the text to store for a Unit 42 page. looks_like_script_line judges the text extracted
 * so far, and fetch_article_html tries the AMP addresses through the PageFetcher. extract_unit42
 * combines both with html_to_text_blocks and extract_article_text in a fixed order of preference.
 * That order depends on whether the given text is blank or script-like.
 */
#include "extractor/unit42.hpp"

#include <algorithm>
#include <array>

#include "extractor/page_text.hpp"
#include "extractor/regex_article.hpp"
#include "extractor/text_blocks.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::extractor {

namespace {

constexpr std::array<std::string_view, 9> k_script_markers = {
    "var ", "function(", "ajax_url", "<script", "clientlibs", "webData.", "globalConfig", "navigator.", "document."};
constexpr std::array<std::string_view, 3> k_amp_suffixes = {"/amp/", "?amp", "?output=amp"};
constexpr std::size_t k_script_sample_chars = 800;
constexpr std::size_t k_amp_min_bytes = 5000;

bool is_amp_page(std::string_view body) {
  // Size alone accepts a body over 5000 bytes, even without an AMP marker.
  return body.find("<html amp") != std::string_view::npos || body.find("<amp-") != std::string_view::npos ||
         body.size() > k_amp_min_bytes;
}

// Turns an empty regex result into nullopt, so the caller can test it in an if-initialiser and
// fall through.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

} // namespace

PageFetcher fetcher_of(const net::HttpClient& client) {
  // Captures `client` by reference; nothing is copied.
  return [&client](const std::string& url) { return client.get(url); };
}

bool looks_like_script_line(std::string_view text) {
  std::size_t end = 0;
  // decode_at moves `end` one UTF-8 character per step, so the sample is 800 characters, not
  // bytes, and never ends inside a character.
  for (std::size_t chars = 0; chars < k_script_sample_chars && end < text.size(); ++chars) {
    text::decode_at(text, end);
  }
  const std::string_view sample = text.substr(0, end);
  const bool has_marker = std::any_of(k_script_markers.begin(), k_script_markers.end(), [&](std::string_view marker) {
    return sample.find(marker) != std::string_view::npos;
  });
  if (!has_marker) {
    return false;
  }
  const float ratio =
      static_cast<float>(text::letter_count(sample)) / static_cast<float>(sample.empty() ? 1 : sample.size());
  return ratio < 0.45F;
}

std::optional<std::string> fetch_article_html(const PageFetcher& fetch, const net::Url& url) {
  std::string base = url.href();
  // Drops every trailing slash, so ".../new-loader//" gives ".../new-loader/amp/".
  while (base.ends_with('/')) {
    base.pop_back();
  }
  for (const std::string_view suffix : k_amp_suffixes) {
    const auto response = fetch(base + std::string(suffix));
    // Transport failures and non-2xx answers move on to the next suffix; their bodies are never
    // read.
    if (!response || !response->is_success()) {
      continue;
    }
    std::string body = page_text(*response);
    if (is_amp_page(body)) {
      return body;
    }
  }
  return std::nullopt;
}

std::string extract_unit42(std::string text, const PageFetcher& fetch, const net::Url& url, std::string_view page) {
  // Order for blank or script-like text: AMP summary, AMP regex text, page summary, page regex
  // text, then the text as given.
  if (text::is_blank(text) || looks_like_script_line(text)) {
    // The page is a script shell: its AMP form is the likelier source of readable text.
    if (const auto amp = fetch_article_html(fetch, url)) {
      if (auto blocks = html_to_text_blocks(*amp)) {
        return std::move(*blocks);
      }
      if (auto regex_text = non_empty(extract_article_text(*amp))) {
        return std::move(*regex_text);
      }
    }
    if (auto blocks = html_to_text_blocks(page)) {
      return std::move(*blocks);
    }
    if (auto regex_text = non_empty(extract_article_text(page))) {
      return std::move(*regex_text);
    }
    return text;
  }
  // Readable text is replaced only by a summary, the page's own first. No request is made when the
  // page has one, and regex text never replaces it.
  if (auto blocks = html_to_text_blocks(page)) {
    return std::move(*blocks);
  }
  if (const auto amp = fetch_article_html(fetch, url)) {
    if (auto blocks = html_to_text_blocks(*amp)) {
      return std::move(*blocks);
    }
  }
  return text;
}

} // namespace cti::extractor
