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
