/*
 * Implements the sentence and capture tests and the byte searches they rest on. Every search goes
 * through find_bytes, which wraps memmem; contains_text adds an anchor scan for long needles. The
 * boilerplate test matches through one TermMatcher built once from boilerplate_markers, while the
 * code and prose tests scan small fixed marker arrays. Each of these tests lower-cases its input
 * before matching.
 */
#include "observables/text_checks.hpp"

#include <array>
#include <cstring>

#include "text/term_matcher.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::observables {

namespace {

// The matcher is built from boilerplate_markers on first use and kept for the life of the program;
// since C++11, that first construction of a function-local static is thread-safe.
const text::TermMatcher& boilerplate_matcher() {
  static const text::TermMatcher matcher(boilerplate_markers());
  return matcher;
}

// These are matched against lower-cased text, so they must stay lower case. The single characters
// make any brace or angle bracket count as code.
constexpr std::array<std::string_view, 9> k_code_markers = {
    "http", "www.", "stylesheet", "script", "function", "{", "}", "<", ">",
};

// Spaces around each marker limit matches to whole words, so "thistle" does not match " this ". A
// word at the very start or end of the text has no space beside it and is missed.
constexpr std::array<std::string_view, 7> k_prose_markers = {
    " activity ", " originating ", " this ", " approach ", " allows ", " enabled ", " threat actors ",
};

} // namespace

// A `from` equal to the size searches an empty range; only a start past the end returns npos at
// once.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from > haystack.size()) {
    return std::string_view::npos;
  }
  // memmem compares raw bytes, so a NUL counts like any other byte. The hit is turned back into an
  // offset from the start of haystack, not from `from`.
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

// These are lower case because is_boilerplate_sentence lower-cases the text first. The static
// keeps the returned reference valid.
const std::vector<std::string_view>& boilerplate_markers() {
  static const std::vector<std::string_view> markers = {
      "<script",      "</script",   "<link",       "stylesheet",    "@type",     "schema.org", "speakable", "xpath",
      "globalconfig", "webdata",    "nav-logo",    "recaptcha",     "polyfill",  "function(",  "var ",      "src=",
      "href=",        "wp-content", "back to top", "related posts", "previous:", "next:",
  };
  return markers;
}

bool contains_text(std::string_view haystack, std::string_view needle) {
  // Needles of up to 16 bytes go straight to memmem. Longer ones are found by searching for their
  // first 8 bytes and comparing the whole needle at each hit.
  constexpr std::size_t k_anchor = 8;
  if (needle.size() > haystack.size()) {
    return false;
  }
  if (needle.size() <= 2 * k_anchor) {
    return contains_bytes(haystack, needle);
  }
  const std::string_view anchor = needle.substr(0, k_anchor);
  // This is the last offset at which the needle still fits; the size check above keeps it from
  // wrapping below zero. Example: a haystack of 100 and a needle of 30 give 70, so anchor hits
  // past 70 end the loop.
  const std::size_t last_start = haystack.size() - needle.size();
  for (std::size_t pos = find_bytes(haystack, anchor); pos != std::string_view::npos && pos <= last_start;
       pos = find_bytes(haystack, anchor, pos + 1)) {
    if (haystack.compare(pos, needle.size(), needle) == 0) {
      return true;
    }
  }
  return false;
}

// The text is lower-cased into a copy, then the matcher scans that copy once for every marker.
bool is_boilerplate_sentence(std::string_view text) { return boilerplate_matcher().contains_any(text::to_lower(text)); }

bool looks_like_code(std::string_view text) { return contains_any_of(text::to_lower(text), k_code_markers); }

bool reads_like_prose_lowered(std::string_view lowered) {
  return !lowered.empty() && (lowered.back() == '.' || contains_any_of(lowered, k_prose_markers));
}

bool reads_like_prose(std::string_view text) { return reads_like_prose_lowered(text::to_lower(text)); }

// The limit counts characters as decode_at steps, not bytes, so the cut never splits a multi-byte
// sequence. Example: "héllo" with limit 2 stops after "hé", 3 bytes in, and returns "hé...".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) {
    text::decode_at(text, pos);
  }
  // If the whole text fits within limit characters, it is returned with no ellipsis. A limit of 0
  // on non-empty text returns just "...".
  if (pos >= text.size()) {
    return std::string(text);
  }
  std::string out(text.substr(0, pos));
  out += "...";
  return out;
}

} // namespace cti::observables
