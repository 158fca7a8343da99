#pragma once

// Inputs the benchmarks share: the sample threat report of bench/data and text grown to a size.

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace cti::bench {

// The sample threat report, bench/data/threat_report.txt; empty when the file cannot be read.
inline std::string threat_report() {
  std::ifstream in(CTI_BENCH_DATA_DIR "/threat_report.txt", std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// `piece` again and again until the text holds at least `target_bytes`; empty when `piece` is.
inline std::string repeated(std::string_view piece, std::size_t target_bytes) {
  std::string text;
  if (piece.empty()) {
    return text;
  }
  text.reserve(target_bytes + piece.size());
  while (text.size() < target_bytes) {
    text += piece;
  }
  return text;
}

// `text` with "<", ">", "&" and '"' written as HTML entities.
inline std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '&':
      out += "&amp;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace cti::bench
