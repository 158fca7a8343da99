/*
 * Turns analyst-typed indicator lines into typed values. A line is trimmed and an explicit
 * "value,type" pair is taken as written. Any other line is refanged and tested against six
 * anchored patterns, and the first that matches gives the type. parse_ioc_lines runs this per-line
 * classifier over a whole text.
 */
#include "ioc/classify.hpp"

#include <algorithm>
#include <utility>

#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::ioc {

namespace {

using text::Regex;

// The replacements run one after the other, each on the result of the one before: "[://]"
// survives "[:]" and "[/]" and only the twelfth step restores it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> k_refang_steps = {{
    {"[.]", "."},
    {"(.)", "."},
    {" dot ", "."},
    {"[dot]", "."},
    {" . ", "."},
    {"hxxps://", "https://"},
    {"hxxp://", "http://"},
    {"hxxps", "https"},
    {"hxxp", "http"},
    {"[:]", ":"},
    {"[/]", "/"},
    {"[://]", "://"},
    {"[at]", "@"},
    {" at ", "@"},
}};

struct Classifier {
  Regex pattern;
  std::string_view type; // empty for the digest pattern, whose type follows from the length
};

// Anchored at both ends; "$" is the very end of the text.
const std::array<Classifier, 6>& classifiers() {
  // A function-local static, so the six patterns are compiled once, on first use. They are tried
  // in this order.
  static const std::array<Classifier, 6> patterns = {{
      {Regex::fixed(R"(^\d{1,3}(\.\d{1,3}){3}$)"), "ip"},
      {Regex::fixed(R"((?i)^(https?|ftp)://[^\s/$.?#].[^\s]*$)"), "url"},
      {Regex::fixed(R"((?i)^[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}$)"), "email"},
      {Regex::fixed(R"((?i)^CVE-\d{4}-\d{4,7}$)"), "cve"},
      {Regex::fixed(R"((?i)^[a-z0-9][a-z0-9\-\.]+\.[a-z]{2,}$)"), "domain"},
      {Regex::fixed(R"((?i)^[0-9a-f]+$)"), ""},
  }};
  return patterns;
}

// The string has already matched the hex-only pattern, so the character count equals its byte
// count. 32 gives md5, 40 gives sha1, and every other length, 64 included, gives sha256.
std::string_view digest_type(std::string_view hex) {
  switch (text::char_count(hex)) {
  case 32:
    return "md5";
  case 40:
    return "sha1";
  default:
    return "sha256";
  }
}

} // namespace

// Exact, case-sensitive comparison: callers lower-case first, as classify_ioc_line does with the
// type piece.
bool is_ioc_type(std::string_view name) {
  return std::find(k_ioc_types.begin(), k_ioc_types.end(), name) != k_ioc_types.end();
}

std::string refang(std::string_view value) {
  std::string out(text::trim(value));
  for (const auto& [from, to] : k_refang_steps) {
    if (out.find(from) != std::string::npos) {
      out = text::replace_all(out, from, to);
    }
  }
  return out;
}

std::optional<ParsedIoc> classify_ioc_line(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty() || trimmed.front() == '#') {
    return std::nullopt;
  }

  const auto pieces = text::split(trimmed, ',');
  if (pieces.size() == 2) {
    const std::string_view value = text::trim(pieces[0]);
    std::string type = text::to_lower(text::trim(pieces[1]));
    if (!value.empty() && is_ioc_type(type)) {
      return ParsedIoc{refang(value), std::move(type)};
    }
  }

  // The stored value is the refanged text; the extra trim serves only the match test.
  std::string value = refang(trimmed);
  const std::string_view test = text::trim(value);
  for (const auto& classifier : classifiers()) {
    if (classifier.pattern.is_match(test)) {
      const std::string_view type = classifier.type.empty() ? digest_type(test) : classifier.type;
      return ParsedIoc{std::move(value), std::string(type)};
    }
  }
  return std::nullopt;
}

std::vector<ParsedIoc> parse_ioc_lines(std::string_view text) {
  std::vector<ParsedIoc> out;
  for (const std::string_view line : text::lines(text)) {
    if (auto parsed = classify_ioc_line(line)) {
      out.push_back(std::move(*parsed));
    }
  }
  return out;
}

} // namespace cti::ioc
