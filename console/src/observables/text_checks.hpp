#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Small tests on sentences and captures, shared by the observable and behaviour finders.
// Each test lower-cases its argument; the `_lowered` form takes text already lower-cased.
namespace cti::observables {

// True when `text` holds page furniture or code (script and style tags, structured data,
// navigation and "related posts" lines, ...).
bool is_boilerplate_sentence(std::string_view text);
// The markers of boilerplate, lower case.
const std::vector<std::string_view>& boilerplate_markers();

// True when a capture looks like markup or a link rather than a name ("http", "www.",
// "script", "function", braces and angle brackets).
bool looks_like_code(std::string_view text);

// True when `text` reads as a sentence of prose rather than a command: it ends with "." or
// holds one of a few words of prose (" this ", " threat actors ", ...). An empty text is not prose.
bool reads_like_prose(std::string_view text);
bool reads_like_prose_lowered(std::string_view lowered);

// `text` cut to its first `limit` characters followed by "..." when it has more than `limit`
// characters; otherwise `text` unchanged.
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// The first occurrence of `needle` in `haystack` at or after `from`, or npos. Faster than
// std::string_view::find on the short, common needles searched here.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);

inline bool contains_bytes(std::string_view haystack, std::string_view needle) {
  return find_bytes(haystack, needle) != std::string_view::npos;
}

// Whether `haystack` contains `needle`, for texts of a few kilobytes at most (units of text,
// evidence): the general search prepares every long needle anew, which costs more here than
// checking the few places where the needle's first bytes occur.
bool contains_text(std::string_view haystack, std::string_view needle);

// True when `text` contains one of `needles`.
template <class Needles> bool contains_any_of(std::string_view text, const Needles& needles) {
  for (const std::string_view needle : needles) {
    if (contains_bytes(text, needle)) {
      return true;
    }
  }
  return false;
}

// True when `text` begins with one of `prefixes`.
template <class Prefixes> bool starts_with_any_of(std::string_view text, const Prefixes& prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

} // namespace cti::observables
