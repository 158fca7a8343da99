#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
// apart by a narrower blank, or stand alone on their lines, and stay prose.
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
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::PdfLine> lines = {{"Appendix: the detection content for the loader."}};
    std::string expected = "Appendix: the detection content for the loader.\n";
    for (const std::string& line : c.lines) {
      lines.push_back({line, true});
      expected += (c.code ? line : line.substr(line.find_first_not_of(' '))) + "\n";
    }
    lines.push_back({"Contact the lab for the full set of indicators."});
    double top = 800;
    const auto text = pdf_to_text(
        test::pdf_of_pages({test::drawn(test::report_lines(lines, top, c.glyph))}, {test::k_helvetica, c.font}));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, expected + "\nContact the lab for the full set of indicators.\n\n\f");
  }
}

// A report of three pages of `body` (prose in Helvetica, code in Courier), with the running lines
// `furniture` draws on page `n` of three (in Times, after the body, as some tools draw them).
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

// Lines repeated at the top or the bottom of the pages, page numbers masked, are left out, so that
// a rule across a page reads as if the page had none.
TEST(PdfToText, RunningHeadersAndFootersAreLeftOut) {
  using Furniture = std::function<std::vector<test::PdfText>(int)>;
  const auto number = [](int n) { return std::to_string(n); };
  const std::vector<std::pair<const char*, Furniture>> cases = {
      {"title and Page n of 3",
       [&](int n) {
         return std::vector{furniture_line("ACME Threat Report   TLP:CLEAR", 40, 815),
                            furniture_line("Page " + number(n) + " of 3", 270, 30)};
       }},
      {"a bare number", [&](int n) { return std::vector{furniture_line(number(n), 295, 30)}; }},
      {"title left, Page n right, - n - below",
       [&](int n) {
         return std::vector{furniture_line("Loader campaign report", 40, 815),
                            furniture_line("Page " + number(n), 520, 815),
                            furniture_line("- " + number(n) + " -", 290, 30)};
       }},
      {"no header on the title page",
       [&](int n) {
         return n == 1 ? std::vector<test::PdfText>{}
                       : std::vector{furniture_line("TLP:CLEAR", 40, 815), furniture_line(number(n), 295, 30)};
       }},
  };
  const auto without = pdf_to_text(report_of_pages(k_three_pages, [](int) { return std::vector<test::PdfText>{}; }));
  ASSERT_TRUE(without) << without.error().message;
  // A block that goes on from the page before is indented from that page's edge.
  EXPECT_NE(without->find(
                "detection:\n\n\f\n\n    selection:\n        Image|endswith: \\loader.exe\n    condition: selection\n"),
            std::string::npos)
      << *without;
  for (const auto& [name, furniture] : cases) {
    SCOPED_TRACE(name);
    const auto text = pdf_to_text(report_of_pages(k_three_pages, furniture));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, *without);
  }
}

// Only running lines go: those of a single page, those repeated within the pages, and indicators
// that look alike once their numbers are masked stay.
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

  // The same lines within every page, and a number that does not grow from page to page.
  std::vector<std::vector<test::PdfLine>> repeated;
  for (const char* stage : {"2", "1", "2"}) {
    repeated.push_back({{std::string("Stage ") + stage + " of the loader"},
                        {"Indicators seen:"},
                        {"    condition:", true},
                        {"        $a", true},
                        {"Done."},
                        {std::string("The stage ends here: ") + stage + "."}});
  }
  const auto within = pdf_to_text(report_of_pages(repeated, [](int) { return std::vector<test::PdfText>{}; }));
  ASSERT_TRUE(within) << within.error().message;
  const std::vector<std::pair<std::string, std::size_t>> counts = {{"Stage 2 of the loader\n", 2},
                                                                   {"Stage 1 of the loader\n", 1},
                                                                   {"Indicators seen:\n", 3},
                                                                   {"condition:\n    $a\n", 3},
                                                                   {"Done.\n", 3},
                                                                   {"The stage ends here: 2.\n", 2}};
  for (const auto& [line, expected] : counts) {
    std::size_t found = 0;
    for (std::size_t at = within->find(line); at != std::string::npos; at = within->find(line, at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, expected) << line << *within;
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
