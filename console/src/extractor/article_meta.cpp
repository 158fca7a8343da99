#include "extractor/article_meta.hpp"

#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::extractor {

namespace {

// The trimmed first group of the first match of `re`, or nothing.
// The value of the last content attribute after `attribute` in a <meta> tag, as
// "<meta[^>]+ATTRIBUTE[^>]+content=["']([^"']+)["']" finds it. Taking the first `attribute` of
// the tag, and for good, finds the same value: the last content attribute is after it whenever
// it is after any. A tag without a match is passed whole, as no start inside it can match.
text::Regex meta_content(std::string_view attribute) {
  return text::Regex::fixed(
      fmt::format(R"re(<meta(?:(?>[^>]+?{})[^>]+content=["']([^"']+)["']|[^>]*+(*SKIP)(*FAIL)))re", attribute));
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
  static const text::Regex og_title = meta_content(R"re(property=["']og:title["'])re");
  static const text::Regex title_element = text::Regex::fixed(R"re(<title>([^<]+)</title>)re");
  static const text::Regex author = meta_content(R"re(name=["']author["'])re");
  static const text::Regex published_meta = meta_content(R"re(property=["']article:published_time["'])re");
  static const text::Regex date_published = text::Regex::fixed(R"re("datePublished"\s*:\s*"([^"]+)")re");

  ArticleMeta meta;
  meta.title = first_capture(og_title, page);
  if (!meta.title) {
    meta.title = first_capture(title_element, page);
  }
  meta.author = first_capture(author, page);
  // The meta tag wins even when its time cannot be read.
  auto published = first_capture(published_meta, page);
  if (!published) {
    published = first_capture(date_published, page);
  }
  if (published) {
    meta.published_at = parse_published(*published);
  }
  return meta;
}

} // namespace cti::extractor
