/*
 * Finds defang marks in raw text. One shared matcher tests the bracket mark at a position against
 * a list of allowed insides. Three callers use it to ask about a defanged dot beside a name, any
 * mark in a value, or an at-sign ahead.
 */
#include "ioc/defang.hpp"

#include <algorithm>
#include <array>

#include "text/ascii.hpp"

namespace cti::ioc {

namespace {

constexpr std::array<std::string_view, 7> k_mark_insides = {".", "dot", ":", "/", "://", "@", "at"};
constexpr std::array<std::string_view, 2> k_dot_insides = {".", "dot"};
constexpr std::array<std::string_view, 2> k_at_insides = {"@", "at"};

char closer_of(char open) {
  switch (open) {
  case '[':
    return ']';
  case '(':
    return ')';
  case '{':
    return '}';
  default:
    return '\0';
  }
}

// The length of the mark at `pos` whose inside is one of `insides`, or 0.
template <std::size_t N>
std::size_t mark_at(std::string_view text, std::size_t pos, const std::array<std::string_view, N>& insides) {
  if (pos >= text.size()) {
    return 0;
  }
  // A character that opens no pair gives '\0' and so no mark. The closer must belong to the same
  // opener, so "[.)" is not a mark.
  const char close = closer_of(text[pos]);
  if (close == '\0') {
    return 0;
  }
  for (const std::string_view inside : insides) {
    // The closer check stops a shorter inside from matching inside a longer mark. At "[://]" the
    // inside ":" fails because '/' stands where ']' should be, and "://" then gives 5.
    const std::size_t length = inside.size() + 2;
    if (text.size() - pos >= length && text::iequals_ascii(text.substr(pos + 1, inside.size()), inside) &&
        text[pos + length - 1] == close) {
      return length;
    }
  }
  return 0;
}

} // namespace

std::size_t defang_mark_at(std::string_view text, std::size_t pos) { return mark_at(text, pos, k_mark_insides); }

bool defanged_dot_beside(std::string_view text, std::size_t start, std::size_t end) {
  if (mark_at(text, end, k_dot_insides) > 0) {
    return true;
  }
  return std::any_of(k_dot_insides.begin(), k_dot_insides.end(), [&](std::string_view inside) {
    const std::size_t length = inside.size() + 2;
    // A mark before the name must end exactly at `start`, so "[dot]" is tried at start minus 5 and
    // "[.]" at start minus 3. In "cdn.google[.]com", the name "com" at 13 finds "[.]" at 10.
    return start >= length && mark_at(text, start - length, k_dot_insides) == length;
  });
}

bool holds_defang_mark(std::string_view value) {
  // A few memchr scans: most values hold no bracket at all, and "hxxp" is found by its "x".
  for (const char open : {'[', '(', '{'}) {
    for (std::size_t pos = value.find(open); pos != std::string_view::npos; pos = value.find(open, pos + 1)) {
      if (defang_mark_at(value, pos) > 0) {
        return true;
      }
    }
  }
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const char x : {'x', 'X'}) {
    for (std::size_t pos = value.find(x); pos != std::string_view::npos; pos = value.find(x, pos + 1)) {
      // Each x is tested as the first x of "hxxp", so "HxXp" is found at its position 1.
      if (pos > 0 && pos + 2 < value.size() && lower(value[pos - 1]) == 'h' && lower(value[pos + 1]) == 'x' &&
          lower(value[pos + 2]) == 'p') {
        return true;
      }
    }
  }
  return false;
}

bool at_sign_follows(std::string_view text, std::size_t pos) {
  // Only blanks and tabs are skipped, so an at-sign on the next line does not count.
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
    ++pos;
  }
  return pos < text.size() && (text[pos] == '@' || mark_at(text, pos, k_at_insides) > 0);
}

} // namespace cti::ioc
