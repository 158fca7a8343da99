#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
