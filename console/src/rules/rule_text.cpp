/*
 * Case-insensitive ASCII search and prefix tests for the rule finders, plus two line-end
 * normalizers. normalize_newlines builds on unify_line_ends: it first makes every line end "\n",
 * then strips each line's trailing white space and trims the whole, so "a \r\nb\r" becomes "a\nb".
 */
#include "rules/rule_text.hpp"

#include <algorithm>

#include "rules/rules_in_text.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::rules {

namespace {

bool equal_ascii_ci(char a, char b) { return text::lower_ascii(a) == text::lower_ascii(b); }

} // namespace

// A `from` past the end gives npos. An empty needle matches at `from`, even when `from` equals the
// text's size.
std::size_t find_ascii_ci(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) {
    return std::string_view::npos;
  }
  const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                                 needle.end(), equal_ascii_ci);
  // std::search returns end both for a miss and for a match sitting at the end, so only a
  // non-empty needle turns end into npos.
  return found == text.end() && !needle.empty() ? std::string_view::npos
                                                : static_cast<std::size_t>(found - text.begin());
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), equal_ascii_ci);
}

std::string unify_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "\r" followed by "\n" yields a single "\n", so "a\r\r\nb" becomes "a\n\nb".
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string normalize_newlines(std::string_view text) {
  const std::string unified = unify_line_ends(text);
  std::string joined;
  joined.reserve(unified.size() + 1);
  for (const std::string_view line : text::lines(unified)) {
    joined.append(text::trim_end(line));
    joined += '\n';
  }
  return std::string(text::trim(joined));
}

} // namespace cti::rules
