#pragma once

#include <string>
#include <string_view>
#include <vector>

// Byte-wise helpers for ASCII text such as header names, hosts and keywords; bytes above 0x7F
// pass through unchanged. The Unicode-aware ones are in text/unicode.hpp.
namespace cti::text {

// `s` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim_ascii(std::string_view s);

// `s` with ASCII letters lower-cased; other bytes unchanged.
std::string to_lower_ascii(std::string_view s);

// `c` lower-cased when it is an ASCII letter.
constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `a` and `b` are equal ignoring ASCII case.
bool iequals_ascii(std::string_view a, std::string_view b);

// True when `s` begins with `prefix`, ignoring ASCII case.
inline bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// `s` with every occurrence of `from` (non-empty) replaced by `to`, scanning left to right
// without overlap; case-sensitive.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// `s` split at every `sep`; empty pieces kept.
std::vector<std::string_view> split(std::string_view s, char sep);

} // namespace cti::text
