#pragma once

// Inputs the benchmarks share: the sample threat report of bench/data and text grown to a size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// splitmix64: a small, seeded source of distinct, well-spread numbers.
struct SplitMix {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t operator()() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

// The n-th indicator of each kind, distinct for every n.
inline std::string indicator_ip(std::size_t n) {
  return std::to_string(45 + n % 150) + "." + std::to_string((n / 150) % 250 + 1) + "." +
         std::to_string((n / 37500) % 250 + 1) + "." + std::to_string(n % 251 + 2);
}
inline std::string indicator_domain(std::size_t n) { return "update-" + std::to_string(n) + ".cdn-sync-service.com"; }
inline std::string indicator_url(std::size_t n) {
  return "https://" + indicator_domain(n) + "/files/stage" + std::to_string(n) + ".bin";
}
inline std::string indicator_cve(std::size_t n) {
  return "CVE-20" + std::to_string(20 + n % 5) + "-" + std::to_string(10000 + n);
}
inline std::string indicator_sha256(SplitMix& next) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string sha256;
  for (int part = 0; part < 4; ++part) {
    std::uint64_t word = next();
    for (int digit = 0; digit < 16; ++digit, word >>= 4) {
      sha256 += k_hex[word & 0xF];
    }
  }
  return sha256;
}

// An indicator appendix of at least `target_bytes`: paragraphs of one wording, each with its own
// IP address, domain, URL, SHA-256 and CVE, and words that make behaviours of the same few types
// in every paragraph. The findings of one paragraph share the template's words with those of
// every other without being near them, so an analyser that compares a new finding with each kept
// one of its kind takes time quadratic in the text's size here.
inline std::string ioc_appendix(std::size_t target_bytes) {
  std::string text = "Appendix: indicators of compromise\n\n";
  SplitMix next;
  for (std::size_t n = 0; text.size() < target_bytes; ++n) {
    const std::string ip = indicator_ip(n);
    const std::string domain = indicator_domain(n);
    const std::string sha256 = indicator_sha256(next);
    const std::string cve = indicator_cve(n);
    text += "The loader connects to " + ip +
            " for command and control. It downloads the executable payload from https://" + domain + "/files/stage" +
            std::to_string(n) + ".bin. The domain " + domain +
            " hosts the C2 panel. The dropped executable has SHA-256 " + sha256 + ". The campaign exploits " + cve +
            " for initial access.\n\n";
  }
  return text;
}

// `text` as the article of a web page: its paragraphs (split at blank lines) in <p> elements. The
// text holds no markup.
inline std::string article_page(std::string_view title, std::string_view text) {
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  page.append(title);
  page += "</title></head><body><article><h1>";
  page.append(title);
  page += "</h1>\n";
  while (!text.empty()) {
    const std::size_t end = std::min(text.find("\n\n"), text.size());
    if (end > 0) {
      page += "<p>";
      page.append(text.substr(0, end));
      page += "</p>\n";
    }
    text.remove_prefix(std::min(end + 2, text.size()));
  }
  return page + "</article></body></html>\n";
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
