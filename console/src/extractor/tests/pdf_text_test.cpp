#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "extractor/pdf_text.hpp"
#include "pdf_document.hpp"
#include "sandbox.hpp"

namespace cti::extractor {
namespace {

namespace fs = std::filesystem;

std::string fixture_pdf() { return test::read_text(fs::path(CTI_SOURCE_DIR) / "tests/fixtures/report.pdf"); }

TEST(PdfToText, ExtractsThePagesText) {
  testing::internal::CaptureStderr();
  const auto text = pdf_to_text(fixture_pdf());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find("The loader connected to 45.77.12.34 over HTTPS."), std::string::npos) << *text;
  EXPECT_NE(text->find("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"), std::string::npos);
  EXPECT_NE(text->find("https://files.badexample.net/stage2/payload.bin"), std::string::npos);
}

// Code set in a monospaced font keeps the indentation and the blank lines that the places of its
// words draw, which poppler's reading order drops; the prose around it stays as poppler reads it.
TEST(PdfToText, CodeKeepsItsLayoutAndProseItsReadingOrder) {
  const std::vector<std::string> code = {"title: Loader Start",
                                         "logsource:",
                                         "    product: windows",
                                         "detection:",
                                         "    selection:",
                                         "        Image|endswith: '\\x.exe'",
                                         "    condition: selection",
                                         "",
                                         "rule Loader",
                                         "{",
                                         "    strings:",
                                         "        $a = \"evil\"  // the stub",
                                         "",
                                         "    condition:",
                                         "        $a",
                                         "}"};
  std::vector<test::PdfLine> lines = {{"Appendix: the detection content for the loader."},
                                      {"The Sigma rule below flags its start:"}};
  std::string drawn;
  for (const std::string& line : code) {
    lines.push_back({line, true});
    drawn += line + "\n";
  }
  lines.push_back({"Contact the lab for the full set of indicators."});
  const auto text = pdf_to_text(test::pdf_with_code(lines));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Appendix: the detection content for the loader.\nThe Sigma rule below flags its start:\n" + drawn +
                       "\nContact the lab for the full set of indicators.\n\n\f");
}

// Code is told by its glyphs, all of one advance, the blank too: whatever its font is named
// (ghostscript embeds base Courier, not re-encoded, as "Anonymous"), and whatever the other fonts
// of the file are. Words of a proportional font whose glyphs happen to be of one width are set
// apart by a narrower blank, or stand alone on their lines, or share them with other words, and
// stay prose as poppler reads it, each word once (two blanks in Helvetica are as wide as a digit).
TEST(PdfToText, CodeIsToldByTheWidthsOfItsGlyphsAlone) {
  const std::vector<std::string> sigma = {"title: Loader Start",     "logsource:",
                                          "    product: windows",    "detection:",
                                          "    selection:",          "        Image|endswith: \\x.exe",
                                          "    condition: selection"};
  struct Case {
    const char* name;
    std::string font;
    double glyph; // at 9 points
    std::vector<std::string> lines;
    bool code;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"base Courier named Anonymous", test::font_of_width("Anonymous", 600), 5.4, sigma, true},
      {"equal widths named Iosevka-Regular", test::font_of_width("Iosevka-Regular", 500), 4.5, sigma, true},
      // Glyphs of one width in Helvetica (556) and in Times (500), blanks of half as much.
      {"Helvetica", test::k_helvetica, 5.004, {"bad hog", "    need deed", "end bed", "2023", "2024"}, false},
      {"Times", "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>", 4.5,
       {"bud dog", "    nod upon", "undo bud", "2023", "2024"}, false},
      {"Helvetica digits two blanks apart", test::k_helvetica, 5.004,
       {"on  2048  2024  1999  upon  1999", "777  actor  config  on  bad"}, false},
  };
  // clang-format on
  // A line of prose as poppler reads it: its words, a blank between two.
  const auto read_as_prose = [](const std::string& line) {
    std::string read;
    for (std::size_t at = line.find_first_not_of(' '); at != std::string::npos; at = line.find_first_not_of(' ', at)) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      read += (read.empty() ? "" : " ") + line.substr(at, end - at);
      at = end;
    }
    return read;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::PdfLine> lines = {{"Appendix: the detection content for the loader."}};
    std::string expected = "Appendix: the detection content for the loader.\n";
    for (const std::string& line : c.lines) {
      lines.push_back({line, true});
      expected += (c.code ? line : read_as_prose(line)) + "\n";
    }
    lines.push_back({"Contact the lab for the full set of indicators."});
    double top = 800;
    const auto text = pdf_to_text(
        test::pdf_of_pages({test::drawn(test::report_lines(lines, top, c.glyph))}, {test::k_helvetica, c.font}));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, expected + "\nContact the lab for the full set of indicators.\n\n\f");
  }
}

// The lines of prose `texts`.
std::vector<test::PdfText> joined_drawn(std::vector<test::PdfText> a, const std::vector<test::PdfText>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<test::PdfLine> prose(const std::vector<std::string>& texts) {
  std::vector<test::PdfLine> lines;
  for (const std::string& text : texts) {
    lines.push_back({text});
  }
  return lines;
}

// A line of code keeps the blanks it is drawn with, a whole number of glyphs, however many there
// are: poppler reads the words of a line that are several blanks apart as columns, maybe out of
// their order, with the prose that follows read between them, and a rule on one line was stored
// cut. Prose keeps its reading order, on a page of one column and in the columns of a page of two,
// code in either; as does a line that poppler joins to the next where a hyphen ended it.
TEST(PdfToText, ALineOfCodeKeepsItsBlanksAndIsNeverSplit) {
  struct Case {
    const char* name;
    std::vector<test::PdfLine> column; // code between prose
    std::string read;                  // the column's text
  };
  // The lines `code` under two lines of prose that poppler joins at a hyphen, and above another.
  const auto between_prose = [](const char* name, const std::vector<std::string>& code) {
    Case c{name,
           {{"Appendix: the rule that finds the con-"}, {"figuration of the loader."}},
           "Appendix: the rule that finds the configuration of the loader."};
    for (const std::string& line : code) {
      c.column.push_back({line, true});
      c.read += "\n" + line;
    }
    c.column.push_back({"Contact the lab."});
    c.read += "\n\nContact the lab.";
    return c;
  };
  const std::string compact = "rule X {  strings:   $a = \"relay\"  condition:    $a }";
  // clang-format off
  const std::vector<Case> cases = {
      between_prose("a rule on one line", {compact}),
      between_prose("aligned values and comments", {"rule Loader",
                                                    "{",
                                                    "    strings:",
                                                    "        $a    = \"relay\"    // first",
                                                    "        $bcd  = \"cfg\"      // second",
                                                    "    condition:",
                                                    "        any of them",
                                                    "}"}),
      // Poppler reads the pieces of the second line out of their order.
      between_prose("values aligned by hand", {"$a    =  \"relay\"", "$cfg    =   \"relay\"  ascii"}),
      between_prose("Snort options two blanks apart", {"alert tcp any any -> any 443  (msg:\"x\";  sid:1;)"}),
      between_prose("comments aligned in Sigma", {"detection:",
                                                  "    selection:",
                                                  "        Image|endswith: '\\x.exe'    # the loader",
                                                  "    condition: selection         # any start"}),
      // Poppler reads the first rule's last pieces after the second rule.
      {"two rules on one line each",
       {{compact, true}, {"The loader reads its configuration."}, {"rule Y {  condition:    true }", true},
        {"Analysts found it on three hosts."}},
       compact + "\n\nThe loader reads its configuration.\nrule Y {  condition:    true }\n\n"
                 "Analysts found it on three hosts."},
  };
  // clang-format on
  const std::vector<std::string> prose_column = {
      "The other column holds prose that", "runs along the code beside it and", "goes on over several lines of the",
      "page, as two-column reports do, to", "end here after a few more words."};
  std::string prose_read;
  for (const std::string& line : prose_column) {
    prose_read += (prose_read.empty() ? "" : "\n") + line;
  }
  // Code in Courier at 8 points, so that a line of it fits a column of a page of two.
  const auto column = [](const std::vector<test::PdfLine>& lines, double x) {
    double top = 780;
    std::vector<test::PdfText> drawn = test::report_lines(lines, top, 4.8);
    for (test::PdfText& text : drawn) {
      text.x += x - 40;
      text.size = text.font == 2 ? 8 : text.size;
    }
    return drawn;
  };
  for (const Case& c : cases) {
    const std::vector<std::tuple<const char*, std::vector<std::vector<test::PdfText>>, std::string>> layouts = {
        {"one column", {column(c.column, 40)}, c.read},
        {"code left of prose", {column(c.column, 40), column(prose(prose_column), 310)}, c.read + "\n\n" + prose_read},
        {"code right of prose", {column(prose(prose_column), 40), column(c.column, 310)}, prose_read + "\n\n" + c.read},
    };
    for (const auto& [layout, columns, expected] : layouts) {
      SCOPED_TRACE(std::string(c.name) + ", " + layout);
      std::string page;
      for (const std::vector<test::PdfText>& drawn : columns) {
        page += test::drawn(drawn);
      }
      const auto text = pdf_to_text(test::pdf_of_pages({page}, {test::k_helvetica, test::k_courier}));
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, expected + "\n\n\f");
    }
  }
}

// Code in both columns of a page of two is read a column at a time, whether poppler joins the
// columns' lines or not: a rule beside another at the same heights, and a rule that goes on from
// the bottom of the left column to the top of the right, or from the bottom of the right column to
// the top of the left on the next page (beside a rule in the right), read in that order, its
// indentation kept.
TEST(PdfToText, CodeInTwoColumnsIsReadColumnByColumn) {
  const std::string yara = "rule Loader_Left\n{\n    strings:\n        $a = \"relay_cfg=\" ascii\n"
                           "        $b = { 4D 5A 90 00 }\n    condition:\n        uint16(0) == 0x5A4D and\n"
                           "        ($a or $b)\n}";
  const std::string sigma = "title: Loader Right\nlogsource:\n    category: process_creation\n    product: windows\n"
                            "detection:\n    selection:\n        Image|endswith: \\loader.exe\n"
                            "    condition: selection\nlevel: high";
  const std::vector<std::string> short_prose = {"The loader was seen in several", "intrusions this quarter, and the",
                                                "analysts wrote rules for it."};
  const auto prose_lines = [&](std::size_t count) {
    std::vector<test::PdfLine> lines;
    for (std::size_t i = 0; i < count; ++i) {
      lines.push_back({short_prose[i % short_prose.size()]});
    }
    return lines;
  };
  const auto then = [](std::vector<test::PdfLine> a, const std::vector<test::PdfLine>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::pair<const char*, std::string>> fonts = {
      {"Courier", test::k_courier}, {"equal widths named Consolas", test::font_of_width("Consolas", 550)}};
  for (const auto& [font_name, font] : fonts) {
    const double glyph = font == test::k_courier ? 5.4 : 4.95;
    // Prose, then a rule, then prose, in each column; or one flow that reaches the bottom of the
    // left column in the middle of the YARA rule, maybe under a header of two sides in the code's
    // font and over a footer, rows set apart that one page does not show to be running lines (the
    // right column full: a short one may begin where the left one's last rows go on).
    const std::vector<test::PdfLine> across =
        then(then(then(then(prose_lines(48), test::code_lines(yara)), prose_lines(3)), test::code_lines(sigma)),
             prose_lines(3));
    const std::vector<test::PdfText> header_and_footer = {{"Kestrel Threat Report", 40, 815, 2, 9},
                                                          {"TLP:CLEAR", 310, 815, 2, 9},
                                                          {"Kestrel Labs - Confidential", 40, 30, 1, 9}};
    const std::vector<std::pair<const char*, std::vector<std::vector<test::PdfText>>>> documents = {
        {"side by side",
         {joined_drawn(
             test::flowed(then(then(prose_lines(6), test::code_lines(yara)), prose_lines(3)), {40}, glyph),
             test::flowed(then(then(prose_lines(6), test::code_lines(sigma)), prose_lines(3)), {310}, glyph))}},
        {"across the columns", {test::flowed(across, {40, 310}, glyph)}},
        {"across the columns between a header and a footer",
         {joined_drawn(header_and_footer, test::flowed(then(across, prose_lines(40)), {40, 310}, glyph))}},
    };
    // A rule at the foot of the left column, then a paragraph set apart under it, beside a short
    // right column that begins with another rule: the rules stay apart.
    {
      std::vector<test::PdfText> left = test::flowed(then(prose_lines(40), test::code_lines(yara)), {40}, glyph);
      left.push_back({"The end of the article.", 40, 108, 1, 10});
      const auto text = pdf_to_text(test::pdf_of_pages(
          {test::drawn(joined_drawn(left, test::flowed(then(test::code_lines(sigma), prose_lines(3)), {310}, glyph)))},
          {test::k_helvetica, font}));
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_NE(text->find(yara + "\n\nThe end of the article."), std::string::npos) << *text;
      EXPECT_NE(text->find(sigma + "\n"), std::string::npos) << *text;
    }
    for (const auto& [name, drawn] : documents) {
      SCOPED_TRACE(std::string(font_name) + ", " + name);
      std::vector<std::string> pages;
      std::transform(drawn.begin(), drawn.end(), std::back_inserter(pages),
                     [](const std::vector<test::PdfText>& page) { return test::drawn(page); });
      const auto text = pdf_to_text(test::pdf_of_pages(pages, {test::k_helvetica, font}));
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_NE(text->find(yara + "\n"), std::string::npos) << *text;
      EXPECT_NE(text->find(sigma + "\n"), std::string::npos) << *text;
    }
    // Flows down the columns of pages with rules that go on from one column to the next, and from
    // the right column of a page to the left of the next: short rules, two lines of prose before
    // each, over three pages, two of them beside the rule that begins the right column there
    // (poppler reads their short lines, "$a" and "}", apart), with no running header, one in prose,
    // one of two rows in the code's font, or a footer; and a Sigma rule whose lines on the next
    // page are all indented.
    std::vector<test::PdfLine> short_rules;
    std::vector<std::string> rules;
    for (int n = 0; n < 30; ++n) {
      rules.push_back(fmt::format(
          "rule Col_{0:04}\n{{\n    strings:\n        $a = \"k-{0:04}\"  // n\n    condition:\n        $a\n}}", n));
      short_rules = then(then(short_rules, prose_lines(2)), test::code_lines(rules.back()));
    }
    const std::string detection_last = "title: Loader Detection\nlogsource:\n    category: process_creation\n"
                                       "    product: windows\ndetection:\n    selection:\n"
                                       "        Image|endswith: \\loader.exe\n    condition: selection";
    const std::vector<test::PdfText> no_header;
    const std::vector<test::PdfText> header_in_code = {{"Kestrel Threat Report", 50, 820, 2, 9},
                                                       {"TLP:CLEAR", 50, 809, 2, 9}};
    const std::vector<test::PdfText> header_in_prose = {{"Kestrel Threat Report", 50, 815, 1, 9}};
    // Poppler reads a footer between the columns.
    const std::vector<test::PdfText> footer_in_prose = {{"Kestrel Threat Report", 50, 815, 1, 9},
                                                        {"Kestrel Labs - Confidential", 50, 30, 1, 9}};
    const std::vector<test::PdfText> footer_in_code = {{"Kestrel Labs - Confidential", 50, 40, 2, 8},
                                                       {"TLP:CLEAR", 50, 31, 2, 8}};
    const std::vector<
        std::tuple<const char*, std::vector<test::PdfLine>, std::vector<test::PdfText>, std::vector<std::string>>>
        flows = {
            {"short rules", short_rules, no_header, rules},
            {"short rules under two rows of a header in the code's font", short_rules, header_in_code, rules},
            {"short rules under a header in prose", short_rules, header_in_prose, rules},
            {"short rules over a footer in prose", short_rules, footer_in_prose, rules},
            {"short rules over a footer in the code's font, smaller", short_rules, footer_in_code, rules},
            {"indented on the next page",
             then(then(prose_lines(52 + 48), test::code_lines(detection_last)), prose_lines(60)),
             no_header,
             {detection_last}},
        };
    for (const auto& [name, flow, header, expected] : flows) {
      SCOPED_TRACE(std::string(font_name) + ", " + name);
      std::vector<std::string> pages;
      for (const std::vector<test::PdfText>& page : test::flowed_pages(flow, {50, 310}, glyph)) {
        pages.push_back(test::drawn(header) + test::drawn(page));
      }
      ASSERT_GE(pages.size(), 2U);
      const auto text = pdf_to_text(test::pdf_of_pages(pages, {test::k_helvetica, font}));
      ASSERT_TRUE(text) << text.error().message;
      for (const std::string& rule : expected) {
        EXPECT_NE(text->find(rule + "\n"), std::string::npos) << rule << "\nin\n" << *text;
      }
    }
  }
}

// A report of the pages of `body` (prose in Helvetica, code in Courier), with the running lines
// `furniture` draws on page `n` (in Times, after the body, as some tools draw them).
std::string report_of_pages(const std::vector<std::vector<test::PdfLine>>& body,
                            const std::function<std::vector<test::PdfText>(int n)>& furniture) {
  std::vector<std::string> pages;
  for (std::size_t page = 0; page < body.size(); ++page) {
    double top = 780;
    pages.push_back(test::drawn(test::report_lines(body[page], top)) +
                    test::drawn(furniture(static_cast<int>(page) + 1)));
  }
  return test::pdf_of_pages(pages,
                            {test::k_helvetica, test::k_courier,
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>"});
}

std::vector<test::PdfText> no_furniture(int /*page*/) { return {}; }

// A line of furniture in Times at 8 points.
test::PdfText furniture_line(std::string text, double x, double y) { return {std::move(text), x, y, 3, 8}; }

const std::vector<std::vector<test::PdfLine>> k_three_pages = {
    {{"The loader campaign, as the lab saw it."},
     {"rule Loader", true},
     {"{", true},
     {"    strings:", true},
     {"        $a = \"relay_cfg=\"", true}},
    {{"    condition:", true},
     {"        $a", true},
     {"}", true},
     {"Its start, as Sigma sees it:"},
     {"title: Loader Start", true},
     {"detection:", true}},
    {{"    selection:", true},
     {"        Image|endswith: \\loader.exe", true},
     {"    condition: selection", true},
     {"Contact the lab."}},
};

// Two pages, a rule across them.
const std::vector<std::vector<test::PdfLine>> k_two_pages = {
    k_three_pages[0],
    {{"    condition:", true}, {"        $a", true}, {"}", true}, {"Contact the lab."}},
};

// A page of a YARA rule, and of a Sigma rule, under the same line of prose.
std::vector<test::PdfLine> rules_page(const std::string& name) {
  return {{"This rule detects one family of the toolset we found."},
          {"rule " + name + " {", true},
          {"    strings:", true},
          {"        $s1 = \"" + name + "-mutex\"", true},
          {"    condition:", true},
          {"        any of them", true},
          {"}", true},
          {"title: " + name + " Start", true},
          {"logsource:", true},
          {"    product: windows", true},
          {"detection:", true},
          {"    selection:", true},
          {"        Image|endswith: \\" + name + ".exe", true},
          {"    condition: selection", true}};
}

std::vector<std::string> numbered(const std::string& before, int first, int last, const std::string& after) {
  std::vector<std::string> lines;
  for (int n = first; n <= last; ++n) {
    lines.push_back(before + std::to_string(n) + after);
  }
  return lines;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string roman(int n) { return std::vector<std::string>{"", "i", "ii", "iii"}.at(static_cast<std::size_t>(n)); }

// Lines repeated at the top or the bottom of the pages, set apart from the body, page numbers
// (arabic or roman) masked, are left out, so that a rule across a page reads as if the page had
// none; in a report of two pages as in one of three, and where each page holds its own rule; in
// any font, the code's too.
TEST(PdfToText, RunningHeadersAndFootersAreLeftOut) {
  using Furniture = std::function<std::vector<test::PdfText>(int n, int pages)>;
  const auto number = [](int n) { return std::to_string(n); };
  const std::vector<std::pair<const char*, Furniture>> cases = {
      {"title and Page n of N",
       [&](int n, int pages) {
         return std::vector{furniture_line("ACME Threat Report   TLP:CLEAR", 40, 815),
                            furniture_line("Page " + number(n) + " of " + number(pages), 270, 30)};
       }},
      {"a bare number", [&](int n, int) { return std::vector{furniture_line(number(n), 295, 30)}; }},
      // Over prose on some pages, over code on others.
      {"title and Page n of N in the code's font",
       [&](int n, int pages) {
         return std::vector<test::PdfText>{{"PROBE-REPORT-2025 TLP:CLEAR", 40, 815, 2, 9},
                                           {"Page " + number(n) + " of " + number(pages), 40, 30, 2, 9}};
       }},
      {"two header lines in the code's font",
       [&](int n, int pages) {
         return std::vector<test::PdfText>{{"Kestrel Threat Report", 40, 820, 2, 9},
                                           {"TLP:CLEAR", 40, 809, 2, 9},
                                           furniture_line("Page " + number(n) + " of " + number(pages), 270, 30)};
       }},
      {"two footer lines in the code's font, smaller",
       [&](int n, int pages) {
         return std::vector<test::PdfText>{{"Kestrel Labs - Confidential", 40, 40, 2, 8},
                                           {"Page " + number(n) + " of " + number(pages), 40, 30, 2, 8}};
       }},
      {"title left, Page n right, - n - below",
       [&](int n, int) {
         return std::vector{furniture_line("Loader campaign report", 40, 815),
                            furniture_line("Page " + number(n), 520, 815),
                            furniture_line("- " + number(n) + " -", 290, 30)};
       }},
      {"title, - i - below",
       [&](int n, int) {
         return std::vector{furniture_line("Probe Threat Report", 40, 815),
                            furniture_line("- " + roman(n) + " -", 290, 30)};
       }},
      {"two header lines, TLP and a number numbered from a cover below",
       [&](int n, int) {
         return std::vector{furniture_line("Probe Threat Report", 40, 822), furniture_line("TLP:AMBER+STRICT", 40, 812),
                            furniture_line("TLP:CLEAR", 40, 40), furniture_line("[" + number(n + 1) + "]", 295, 30)};
       }},
      {"no header on the title page",
       [&](int n, int) {
         return n == 1 ? std::vector<test::PdfText>{}
                       : std::vector{furniture_line("TLP:CLEAR", 40, 815), furniture_line(number(n), 295, 30)};
       }},
  };
  const std::vector<std::pair<const char*, std::vector<std::vector<test::PdfLine>>>> bodies = {
      {"three pages", k_three_pages},
      {"two pages", k_two_pages},
      {"a rule a page", {rules_page("Loader_Alpha"), rules_page("Dropper_Bravo")}},
  };
  const auto without = pdf_to_text(report_of_pages(k_three_pages, no_furniture));
  ASSERT_TRUE(without) << without.error().message;
  // A block that goes on from the page before is indented from that page's edge, and the page
  // break adds no blank line to it.
  EXPECT_NE(without->find("        $a = \"relay_cfg=\"\n    condition:\n"), std::string::npos) << *without;
  EXPECT_NE(
      without->find("detection:\n    selection:\n        Image|endswith: \\loader.exe\n    condition: selection\n"),
      std::string::npos)
      << *without;
  for (const auto& [body_name, body] : bodies) {
    const auto bare = pdf_to_text(report_of_pages(body, no_furniture));
    ASSERT_TRUE(bare) << bare.error().message;
    for (const auto& [name, furniture] : cases) {
      SCOPED_TRACE(std::string(body_name) + ", " + name);
      // A header on one page of two is not told from the page's own first line.
      if (body.size() == 2 && std::string_view(name) == "no header on the title page") {
        continue;
      }
      const int pages = static_cast<int>(body.size());
      const auto text =
          pdf_to_text(report_of_pages(body, [&draw = furniture, pages](int n) { return draw(n, pages); }));
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, *bare);
    }
  }
}

// How many lines of `text` read `line`, blanks around them aside.
std::size_t lines_reading(const std::string& text, std::string_view line) {
  std::size_t found = 0;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view read = std::string_view(text).substr(start, end - start);
    read.remove_prefix(std::min(read.find_first_not_of(" \f"), read.size()));
    read.remove_suffix(read.size() - std::min(read.find_last_not_of(" \f") + 1, read.size()));
    found += read == line ? 1 : 0;
    start = end + 1;
  }
  return found;
}

// Only running lines go. Lines that repeat at a page's top or bottom stay when they are not set
// apart from the body (a rule a page under the same line, indicators across pages, numbered like
// the pages or not), when their number does not follow the pages, when they are code, when they
// go on with the code of the page beside or, across its blank lines, of their own page, or when
// they are marks alone (a closing brace). The lines of a single page stay.
TEST(PdfToText, LinesThatOnlyRepeatStay) {
  const std::vector<test::PdfText> furniture = {furniture_line("ACME Threat Report", 40, 815),
                                                furniture_line("Page 1 of 1", 270, 30)};
  double top = 780;
  const auto one_page =
      pdf_to_text(test::pdf_of_pages({test::drawn(test::report_lines(k_three_pages[0], top)) + test::drawn(furniture)},
                                     {test::k_helvetica, test::k_courier, test::k_helvetica}));
  ASSERT_TRUE(one_page) << one_page.error().message;
  EXPECT_TRUE(one_page->starts_with("ACME Threat Report\n")) << *one_page;
  EXPECT_NE(one_page->find("Page 1 of 1"), std::string::npos) << *one_page;

  // The same lines within every page, the last set apart with a number that does not follow the
  // pages; a rule's end set apart at the bottom of every page.
  std::vector<std::vector<test::PdfLine>> stages;
  std::vector<std::vector<test::PdfLine>> rule_ends;
  for (const char* stage : {"2", "1", "2"}) {
    stages.push_back({{std::string("Stage ") + stage + " of the loader"},
                      {"Indicators seen:"},
                      {"    condition:", true},
                      {"        $a", true},
                      {"Done."},
                      {""},
                      {std::string("The stage ends here: ") + stage + "."}});
    rule_ends.push_back({{std::string("Stage ") + stage + " of the loader"},
                         {"Indicators seen:"},
                         {"Hosts seen:"},
                         {"Done."},
                         {""},
                         {"    condition:", true},
                         {"        $a", true},
                         {"}", true}});
  }
  // A rule's last line at the top of the pages after the first, set apart, going on with the
  // code that ends the page before.
  const std::vector<test::PdfLine> rule_head = {{"rule Loader {", true},
                                                {"    strings:", true},
                                                {"        $a = \"x\"", true},
                                                {"    condition:", true},
                                                {"        $a", true}};
  std::vector<test::PdfLine> middle = {{"}", true}, {""}, {"The next rule:"}};
  middle.insert(middle.end(), rule_head.begin(), rule_head.end());
  std::vector<test::PdfLine> first = {{"The first rule:"}};
  first.insert(first.end(), rule_head.begin(), rule_head.end());
  // Lines of code set apart by a blank line at the top or the bottom of every page.
  std::vector<std::vector<test::PdfLine>> imports;
  std::vector<std::vector<test::PdfLine>> braces;
  std::vector<std::vector<test::PdfLine>> levels;
  std::vector<std::vector<test::PdfLine>> far_braces;
  for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
    imports.push_back({{"import \"pe\"", true},
                       {"", true},
                       {std::string("rule PE_") + name, true},
                       {"{", true},
                       {"    condition:", true},
                       {"        pe.is_pe", true},
                       {"}", true}});
    braces.push_back({{"The rule below finds the loader's builds."},
                      {std::string("rule Brace_") + name, true},
                      {"{", true},
                      {"    condition:", true},
                      {"        filesize < 10", true},
                      {"", true},
                      {"}", true}});
    far_braces.push_back({{"The rule below finds the loader's builds."},
                          {std::string("rule Far_") + name, true},
                          {"{", true},
                          {"    condition:", true},
                          {"        filesize < 10", true},
                          {""},
                          {""},
                          {"", true},
                          {"}", true}});
    levels.push_back({{"The rule below finds the loader's start."},
                      {std::string("title: Loader ") + name, true},
                      {"detection:", true},
                      {"    selection:", true},
                      {"        Image|endswith: \\loader.exe", true},
                      {"    condition: selection", true},
                      {"", true},
                      {"level: high", true}});
  }
  // Domains at the bottoms of the pages, numbered as the pages, at one place and at others.
  const std::vector<std::string> domains = {"update1.cdn-evil-files.top", "update2.cdn-evil-files.top"};
  const std::vector<std::pair<const char*, std::vector<std::vector<test::PdfLine>>>> cases = {
      {"the same lines within the pages", stages},
      {"a rule's end at the bottom of the pages", rule_ends},
      {"a rule's end at the top of the pages", {first, middle, {{"}", true}, {""}, {"Contact the lab."}}}},
      {"a rule a page under the same line", {rules_page("Loader_Alpha"), rules_page("Dropper_Bravo")}},
      {"an import over the rule of every page", imports},
      {"an import over the rule of two pages", {imports[0], imports[1]}},
      {"a brace set apart at the bottom of every page", braces},
      {"a Sigma rule's last key set apart at the bottom of every page", levels},
      {"a brace far below the rule of every page", far_braces},
      {"addresses across two pages",
       {prose(joined({"Appendix A: network indicators observed during the intrusion"},
                     numbered("45.77.12.", 10, 19, ""))),
        prose(numbered("45.77.12.", 20, 30, ""))}},
      {"domains numbered as the pages at their bottoms",
       {prose({"The actor staged its tools on two hosts.", domains[0]}),
        prose({"The actor moved laterally with stolen credentials.", domains[1]})}},
      {"domains at the bottoms of three pages",
       {prose({"The actor exploited the following vulnerabilities in the campaign:", "CVE-2023-20198", "CVE-2023-22515",
               "CVE-2023-46604"}),
        prose(joined({"CVE-2024-1709", "CVE-2024-3400", "CVE-2024-21887",
                      "The actor then moved laterally using stolen credentials.", "Domains used for staging:"},
                     domains)),
        prose(joined(numbered("update", 3, 4, ".cdn-evil-files.top"),
                     joined({"More prose about the campaign follows here in the report."},
                            numbered("update", 5, 6, ".cdn-evil-files.top"))))}},
  };
  for (const auto& [name, pages] : cases) {
    SCOPED_TRACE(name);
    const auto text = pdf_to_text(report_of_pages(pages, no_furniture));
    ASSERT_TRUE(text) << text.error().message;
    std::map<std::string, std::size_t> drawn;
    for (const std::vector<test::PdfLine>& page : pages) {
      for (const test::PdfLine& line : page) {
        const std::size_t indent = std::min(line.text.find_first_not_of(' '), line.text.size());
        if (indent < line.text.size()) {
          ++drawn[line.text.substr(indent)];
        }
      }
    }
    for (const auto& [line, times] : drawn) {
      EXPECT_EQ(lines_reading(*text, line), times) << line << "\n" << *text;
    }
  }

  // Pages that begin and end with lines of addresses.
  const auto addresses = pdf_to_text(test::pdf_of_addresses(1300));
  ASSERT_TRUE(addresses) << addresses.error().message;
  for (const char* address : {"45.0.1.1 ", "45.0.3.90\n", "45.0.3.91 ", "45.0.5.190\n", "45.0.5.191 ", "45.0.6.50\n"}) {
    EXPECT_NE(addresses->find(address), std::string::npos) << address;
  }
}

TEST(PdfToText, ABodyThatIsNoPdfFailsQuietly) {
  testing::internal::CaptureStderr();
  const auto text = pdf_to_text("<html><body>Not found</body></html>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "PDF text extraction failed");
  EXPECT_EQ(text.error().causes, std::vector<std::string>{"the file is not a readable PDF document"});
}

} // namespace
} // namespace cti::extractor
