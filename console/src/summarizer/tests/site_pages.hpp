#pragma once

// The stored article texts of the sites with cleaners of their own (tests/data/site_pages), and
// every site cleaner by name with one call shape, shared by the cleaners' output test and their
// benchmark.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "summarizer/fortiguard_cleaner.hpp"
#include "summarizer/freebuf_cleaner.hpp"
#include "summarizer/freebuf_summary.hpp"
#include "summarizer/newswire_cleaner.hpp"
#include "summarizer/prefilters.hpp"
#include "summarizer/research_cleaners.hpp"
#include "summarizer/socprime_cleaner.hpp"
#include "summarizer/summary_builder.hpp"
#include "summarizer/unit42_cleaner.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer::test {

struct SitePage {
  std::string name;
  std::string title;
  std::string text;
};

// The pages listed in `dir`/titles.tsv (file name, tab, item title), in its order; a file that
// cannot be read gives an empty text.
inline std::vector<SitePage> load_site_pages(const std::filesystem::path& dir) {
  std::vector<SitePage> pages;
  std::ifstream titles(dir / "titles.tsv");
  for (std::string line; std::getline(titles, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      continue;
    }
    SitePage page{line.substr(0, tab), line.substr(tab + 1), {}};
    std::ifstream in(dir / page.name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    page.text = text.str();
    pages.push_back(std::move(page));
  }
  return pages;
}

struct SiteCleaner {
  std::string_view name;
  std::string (*clean)(std::string_view text, std::string_view title);
  std::string_view own_page = {}; // the page of the site the cleaner serves
};

// One character per line of `text`: '1' where `holds` accepts the line, else '0'.
template <class Predicate> std::string line_marks(std::string_view text, Predicate holds) {
  std::string marks;
  for (const std::string_view line : cti::text::lines(text)) {
    marks += holds(line) ? '1' : '0';
  }
  return marks;
}

// Every site cleaner, each with its result as a text.
inline const std::vector<SiteCleaner>& site_cleaners() {
  static const std::vector<SiteCleaner> cleaners = {
      {"filter_byline_lines", [](std::string_view t, std::string_view) { return filter_byline_lines(t); },
       "cyberscoop.txt"},
      {"filter_meta_lines", [](std::string_view t, std::string_view) { return filter_meta_lines(t); },
       "securelist.txt"},
      {"drop_title_line", [](std::string_view t, std::string_view title) { return drop_title_line(t, title); },
       "cloudflare.txt"},
      {"clean_unit42_text",
       [](std::string_view t, std::string_view) { return clean_unit42_text(t).value_or("(no passage)"); },
       "unit42.txt"},
      {"clean_fortiguard_text", [](std::string_view t, std::string_view) { return clean_fortiguard_text(t); },
       "fortiguard.txt"},
      {"clean_newswire_text", [](std::string_view t, std::string_view) { return clean_newswire_text(t); }, "cisa.txt"},
      {"filter_tracker_lines", [](std::string_view t, std::string_view) { return filter_tracker_lines(t); },
       "welivesecurity.txt"},
      {"clean_generic_article", [](std::string_view t, std::string_view) { return clean_generic_article(t); },
       "checkpoint.txt"},
      {"clean_socprime_text", [](std::string_view t, std::string_view) { return clean_socprime_text(t); },
       "socprime.txt"},
      {"clean_freebuf_text", [](std::string_view t, std::string_view title) { return clean_freebuf_text(t, title); },
       "freebuf.txt"},
      {"build_summary_alt",
       [](std::string_view t, std::string_view title) { return build_summary_alt(title, t, k_summary_limits); },
       "freebuf.txt"},
  };
  return cleaners;
}

// The tests the cleaners make of single lines and blocks, each over every line of a text.
inline const std::vector<SiteCleaner>& site_line_tests() {
  static const std::vector<SiteCleaner> tests = {
      {"has_script_boilerplate",
       [](std::string_view t, std::string_view) { return std::string(has_script_boilerplate(t) ? "yes" : "no"); }},
      {"unit42_blocks",
       [](std::string_view t, std::string_view) {
         return line_marks(t, [](std::string_view l) { return is_unit42_body_block(cti::text::trim(l)); }) + "\n" +
                line_marks(t, is_unit42_boilerplate);
       }},
      {"freebuf_lines",
       [](std::string_view t, std::string_view) {
         return line_marks(t, is_freebuf_nav_line) + "\n" + line_marks(t, is_freebuf_chrome_line) + "\n" +
                line_marks(t, is_freebuf_header_line) + "\n" + line_marks(t, is_freebuf_body_line);
       }},
  };
  return tests;
}

} // namespace cti::summarizer::test
