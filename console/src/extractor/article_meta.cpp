#include "extractor/article_meta.hpp"

#include <sstream>

#include <date/date.h>

#include "extractor/html_document.hpp"
#include "extractor/wrap_hints.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::extractor {

namespace {

// The trimmed `content` of the first <meta> whose attribute `key` is exactly `value` and whose
// content is not empty, as the parser reads it: character references decoded, and a quote of
// the other kind inside the value kept.
std::optional<std::string> meta_content(const HtmlDocument& page, std::string_view key, std::string_view value) {
  for (const HtmlDocument::Node meta : page.select(page.root(), "meta")) {
    const auto content = HtmlDocument::attribute(meta, "content");
    if (HtmlDocument::attribute(meta, key) == value && content && !content->empty()) {
      return without_wrap_characters(text::trim(*content));
    }
  }
  return std::nullopt;
}

// The trimmed text of the first <title> element that holds any, its references decoded.
std::optional<std::string> title_text(const HtmlDocument& page) {
  for (const HtmlDocument::Node title : page.select(page.root(), "title")) {
    if (std::string text = page.text(title, ""); !text.empty()) {
      return std::string(text::trim(text));
    }
  }
  return std::nullopt;
}

std::optional<std::string> first_capture(const text::Regex& re, std::string_view page) {
  const auto match = re.captures(page);
  if (!match) {
    return std::nullopt;
  }
  return std::string(text::trim(match->str(1)));
}

// "2024-03-05 10:20:30 +0200": date, time to the second and a numeric offset, nothing after.
std::optional<time::TimePoint> parse_numeric_offset(const std::string& value) {
  std::istringstream in(value);
  date::sys_seconds parsed{};
  // GCC 12 takes a field of the parser's own, set on every path that reads it, for unset once
  // this function is inlined into its caller.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  in >> date::parse("%Y-%m-%d %H:%M:%S %z", parsed);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    return std::nullopt;
  }
  return time::from_seconds(parsed);
}

std::optional<time::TimePoint> parse_published(const std::string& value) {
  if (auto t = time::parse_rfc3339(value)) {
    return t;
  }
  if (auto t = time::parse_rfc2822(value)) {
    return t;
  }
  return parse_numeric_offset(value);
}

} // namespace

ArticleMeta extract_article_meta(std::string_view page) {
  static const text::Regex date_published = text::Regex::fixed(R"re("datePublished"\s*:\s*"([^"]+)")re");

  const HtmlDocument document(page);
  ArticleMeta meta;
  meta.title = meta_content(document, "property", "og:title");
  if (!meta.title) {
    meta.title = title_text(document);
  }
  meta.author = meta_content(document, "name", "author");
  // The meta tag wins even when its time cannot be read.
  auto published = meta_content(document, "property", "article:published_time");
  if (!published) {
    published = first_capture(date_published, page);
  }
  if (published) {
    meta.published_at = parse_published(*published);
  }
  return meta;
}

} // namespace cti::extractor
