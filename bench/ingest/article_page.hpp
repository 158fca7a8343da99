#pragma once

// The article pages of the stand-in news sites (bench/ingest/feed_server.cpp), also analysed by
// bench/item_analysis_bench.cpp: about 41 KB of HTML each, with the head, navigation, scripts,
// sidebar and footer of a real news page around a threat report. The report is the sample of
// bench/data, its paragraphs in an order of the page's own, with every digit moved by the page's
// number (so indicators differ from page to page, as in a real news stream), between paragraphs
// of filler prose with further indicators, the actor, CVE and family names a news item names,
// and the detection rules some articles publish. Page (feed, entry) is the same on every call.

#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../bench_text.hpp"

namespace cti::bench {

namespace page_detail {

inline constexpr std::string_view k_words[] = {
    "threat",    "actors",       "deployed", "a",        "new",         "loader",      "that",         "targets",
    "financial", "institutions", "in",       "several",  "regions",     "the",         "campaign",     "relies",
    "on",        "phishing",     "messages", "with",     "malicious",   "attachments", "researchers",  "observed",
    "lateral",   "movement",     "through",  "remote",   "services",    "and",         "credential",   "dumping",
    "before",    "ransomware",   "was",      "executed", "across",      "the",         "network",      "operators",
    "used",      "scheduled",    "tasks",    "for",      "persistence", "while",       "exfiltrating", "data",
    "to",        "cloud",        "storage",
};

// Nine names of the actor tagger's list and three it does not know.
inline constexpr std::string_view k_actors[] = {"APT29",      "Cozy Bear", "Midnight Blizzard", "APT28",
                                                "Fancy Bear", "Lazarus",   "Kimsuky",           "FIN7",
                                                "Carbanak",   "TA-4417",   "Storm-0558",        "Scattered Spider"};
inline constexpr std::string_view k_families[] = {"Emotet",  "QakBot",          "IcedID",  "AsyncRAT", "Cobalt Strike",
                                                  "LockBit", "Raspberry Robin", "RedLine", "PlugX",    "ShadowPad"};

inline std::string sentence(std::mt19937& rng, int words) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(k_words) - 1);
  std::string out;
  for (int i = 0; i < words; ++i) {
    out += k_words[pick(rng)];
    out += i + 1 < words ? " " : ". ";
  }
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

inline std::string hex(std::mt19937& rng, int digits) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) {
    out += k_hex[rng() % 16];
  }
  return out;
}

// The report's paragraphs (split at blank lines), each with every digit moved by `shift`.
inline std::vector<std::string> report_paragraphs(std::string_view report, int shift) {
  std::vector<std::string> paragraphs;
  std::size_t pos = 0;
  while (pos < report.size()) {
    std::size_t end = report.find("\n\n", pos);
    if (end == std::string_view::npos) {
      end = report.size();
    }
    std::string paragraph(report.substr(pos, end - pos));
    for (char& c : paragraph) {
      if (c >= '0' && c <= '9') {
        c = static_cast<char>('0' + (c - '0' + shift) % 10);
      }
    }
    if (!paragraph.empty()) {
      paragraphs.push_back(std::move(paragraph));
    }
    pos = end + 2;
  }
  return paragraphs;
}

// A paragraph whose lines are indented by four blanks is code: it goes into <pre>.
inline std::string paragraph_html(const std::string& paragraph) {
  const bool code = paragraph.starts_with("    ") || paragraph.starts_with("rule ") || paragraph.starts_with("title:");
  return code ? "<pre>" + escape_html(paragraph) + "</pre>" : "<p>" + escape_html(paragraph) + "</p>";
}

inline std::string filler_paragraph(std::mt19937& rng, int index) {
  std::string text = sentence(rng, 14) + sentence(rng, 12) + sentence(rng, 16);
  if (index % 3 == 0) {
    text += "The implant contacted 185." + std::to_string(rng() % 200 + 20) + "." + std::to_string(rng() % 250) + "." +
            std::to_string(rng() % 250 + 1) + " and hxxp://update-" + hex(rng, 6) + "[.]com/gate.php. ";
  }
  if (index % 4 == 1) {
    text += "The dropper has SHA-256 " + hex(rng, 64) + " and MD5 " + hex(rng, 32) + ". ";
  }
  return "<p>" + text + "</p>";
}

} // namespace page_detail

// The article page (`feed`, `entry`) around `report`, the text of bench/data/threat_report.txt.
inline std::string article_page(int feed, int entry, std::string_view report) {
  using namespace page_detail;
  const int number = feed * 100003 + entry;
  std::mt19937 rng(static_cast<unsigned>(number));
  std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Campaign " +
                     std::to_string(feed) + "-" + std::to_string(entry) + "</title>";
  for (int i = 0; i < 30; ++i) {
    page += "<meta property=\"og:tag" + std::to_string(i) + "\" content=\"" + sentence(rng, 6) + "\">";
  }
  page += "<style>";
  for (int i = 0; i < 80; ++i) {
    page += ".c" + std::to_string(i) + "{margin:0 auto;padding:4px 8px;color:#333;font:14px/1.4 sans-serif}";
  }
  page += "</style><script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments);}"
          "var ajax_url='/wp-admin/admin-ajax.php';var cfg={site:'news',ids:[1,2,3,4,5,6,7,8]};</script></head><body>"
          "<header><nav><ul>";
  for (int i = 0; i < 60; ++i) {
    page += "<li><a href=\"/section/" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a></li>";
  }
  page += "</ul></nav></header><main><article><h1>" + sentence(rng, 8) + "</h1><div class=\"entry-content\">";

  // The news of the day: an actor, a CVE and two families (one of them named by its suffix).
  const std::string_view actor = k_actors[static_cast<std::size_t>(entry) % std::size(k_actors)];
  page += "<p>Researchers attribute the latest wave to " + std::string(actor) + ", which exploited CVE-202" +
          std::to_string(entry % 5) + "-" + std::to_string(10000 + number % 90000) + " to deliver " +
          std::string(k_families[static_cast<std::size_t>(number) % std::size(k_families)]) + " and a new " +
          (entry % 2 == 0 ? "Glass" : "Tide") + std::to_string(feed) + "Loader.</p>";

  const std::vector<std::string> paragraphs = report_paragraphs(report, number % 10);
  const std::size_t first = paragraphs.empty() ? 0 : static_cast<std::size_t>(number) % paragraphs.size();
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    page += paragraph_html(paragraphs[(first + i) % paragraphs.size()]);
    if (i % 3 != 1) {
      page += filler_paragraph(rng, static_cast<int>(i));
    }
  }
  page +=
      "<pre>rule Loader_" + std::to_string(entry) + " { strings: $a = \"" + hex(rng, 16) + "\" condition: $a }</pre>";
  if (entry % 5 == 0) {
    // One paragraph per line, as blog pages often print a rule.
    for (const std::string& line :
         {"title: Rundll32 From Crashpad Folder " + std::to_string(entry), std::string("logsource:"),
          std::string("product: windows"), std::string("category: process_creation"), std::string("detection:"),
          std::string("selection:"), std::string("Image|endswith: '\\rundll32.exe'"),
          std::string("CommandLine|contains: 'Crashpad'"), std::string("condition: selection"),
          std::string("level: high")}) {
      page += "<p>" + escape_html(line) + "</p>";
    }
  }
  if (entry % 7 == 0) {
    page += "<p>alert tcp $HOME_NET any -&gt; $EXTERNAL_NET 443 (msg:\"GLASSCOIL beacon " + std::to_string(entry) +
            "\"; content:\"/api/v2/stream\"; sid:" + std::to_string(900000 + number % 100000) + ";)</p>";
  }
  page += "</div></article><aside class=\"sidebar\">";
  for (int i = 0; i < 40; ++i) {
    page += "<div class=\"widget\"><a href=\"/story/" + std::to_string(i) + "\">" + sentence(rng, 7) + "</a></div>";
  }
  page += "</aside></main><footer>";
  for (int i = 0; i < 30; ++i) {
    page += "<a href=\"/legal/" + std::to_string(i) + "\">" + sentence(rng, 3) + "</a>";
  }
  page +=
      "<script>(function(){var s=document.createElement('script');s.src='/ads.js';document.body.appendChild(s);})();"
      "</script></footer></body></html>";
  return page;
}

} // namespace cti::bench
