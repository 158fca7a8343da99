/*
 * Byte-wise ASCII helpers for trimming, lower-casing, case-blind comparison, replacement and
 * splitting over string_view. Bytes above 0x7F are never changed or treated as letters or space.
 */
#include "text/ascii.hpp"

namespace cti::text {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = lower_ascii(c);
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) {
      return false;
    }
  }
  return true;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` would match everywhere, so it returns `s` unchanged, as does a text with no
  // match, without reserving.
  std::size_t pos = from.empty() ? std::string_view::npos : s.find(from);
  if (pos == std::string_view::npos) {
    return std::string(s);
  }
  out.reserve(s.size());
  std::size_t copied = 0;
  while (pos != std::string_view::npos) {
    out.append(s.substr(copied, pos - copied));
    out.append(to);
    // Scanning resumes after each match, so replacing "aa" in "aaa" makes one replacement and
    // leaves the last "a".
    copied = pos + from.size();
    pos = s.find(from, copied);
  }
  out.append(s.substr(copied));
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // A trailing separator gives an empty last piece and an empty text gives one empty piece, so the
  // result is never empty; ipv4_parts in url.cpp relies on that.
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
