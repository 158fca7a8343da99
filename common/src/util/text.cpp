/*
 * Text helpers over string_view. Trimming works for ASCII whitespace, or for Unicode spaces found
 * by decoding UTF-8 at both ends. Case folding and comparison touch only ASCII letters.
 * replace_all does non-overlapping replacement, and split returns views into its input.
 */
#include "util/text.hpp"

#include <algorithm>

namespace cti::text {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the UTF-8 sequence `s` (its lead byte first), or U+FFFD when `s` is not one.
char32_t decode_one(std::string_view s) {
  // Reads byte `i` as an unsigned value, so bytes of 0x80 and above do not become negative.
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  if (s.size() == 1 && b(0) < 0x80) {
    return b(0);
  }
  for (std::size_t i = 1; i < s.size(); ++i) {
    if ((b(i) & 0xC0) != 0x80) {
      return 0xFFFD;
    }
  }
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0) {
    return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0) {
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  // Four-byte sequences also end here as U+FFFD, which is never a space, so trimming stops at
  // them.
  return 0xFFFD;
}

// Length of the sequence announced by lead byte `c` (1 for anything that is not a lead byte).
std::size_t lead_length(unsigned char c) {
  if ((c & 0xE0) == 0xC0) {
    return 2;
  }
  if ((c & 0xF0) == 0xE0) {
    return 3;
  }
  if ((c & 0xF8) == 0xF0) {
    return 4;
  }
  return 1;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_ascii_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    // min keeps a lead byte that announces more bytes than remain from reading past the end; the
    // short piece then decodes to U+FFFD and stops the trim.
    const std::size_t len = std::min(lead_length(static_cast<unsigned char>(s.front())), s.size());
    if (!is_unicode_space(decode_one(s.substr(0, len)))) {
      break;
    }
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = s.size() - 1;
    // Steps back over at most three continuation bytes. For "a" followed by the three bytes of
    // U+3000, start moves from 3 to 1, that sequence decodes to a space, and "a" is left.
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (!is_unicode_space(decode_one(s.substr(start)))) {
      break;
    }
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = lower(c);
  }
  return out;
}

// Bytes of 0x80 and above are compared exactly; only A to Z match their lower case.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` would match at every position, so the input is returned unchanged.
  std::size_t pos = from.empty() ? std::string_view::npos : s.find(from);
  if (pos == std::string_view::npos) {
    return std::string(s);
  }
  out.reserve(s.size());
  std::size_t copied = 0;
  // Searching resumes after each match, so matches never overlap: replacing "aa" with "x" in "aaa"
  // gives "xa".
  while (pos != std::string_view::npos) {
    out.append(s.substr(copied, pos - copied));
    out.append(to);
    copied = pos + from.size();
    pos = s.find(from, copied);
  }
  out.append(s.substr(copied));
  return out;
}

// Always returns at least one piece: "" gives one empty piece, and "a,,b" gives "a", "" and "b".
// The views point into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

} // namespace cti::text
