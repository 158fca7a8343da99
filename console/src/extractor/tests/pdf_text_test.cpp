#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "extractor/pdf_text.hpp"
#include "pdf_document.hpp"
#include "sandbox.hpp"

namespace cti::extractor {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files.push_back(entry.path());
  }
  return files;
}

std::string fixture_pdf() { return test::read_text(fs::path(CTI_SOURCE_DIR) / "tests/fixtures/report.pdf"); }

TEST(PdfToText, ExtractsThePagesTextAndRemovesTheTemporaryFile) {
  const test::TempDir tmp;
  testing::internal::CaptureStderr();
  const auto text = pdf_to_text(fixture_pdf(), tmp.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find("The loader connected to 45.77.12.34 over HTTPS."), std::string::npos) << *text;
  EXPECT_NE(text->find("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"), std::string::npos);
  EXPECT_NE(text->find("https://files.badexample.net/stage2/payload.bin"), std::string::npos);
  EXPECT_TRUE(files_in(tmp.path()).empty());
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
  const test::TempDir tmp;
  const auto text = pdf_to_text(test::pdf_with_code(lines), tmp.path());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Appendix: the detection content for the loader.\nThe Sigma rule below flags its start:\n" + drawn +
                       "\nContact the lab for the full set of indicators.\n\n\f");
}

TEST(PdfToText, ABodyThatIsNoPdfFailsQuietlyAndLeavesNoFile) {
  const test::TempDir tmp;
  testing::internal::CaptureStderr();
  const auto text = pdf_to_text("<html><body>Not found</body></html>", tmp.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "PDF text extraction failed");
  EXPECT_EQ(text.error().causes.size(), 1U);
  EXPECT_TRUE(files_in(tmp.path()).empty());
}

TEST(PdfToText, TheTemporaryFileIsPrivateAndNamedAfreshEachTime) {
  const test::TempDir tmp;
  const std::string body = "%PDF-1.4 body";
  const auto first = write_temp_pdf(body, tmp.path());
  const auto second = write_temp_pdf(body, tmp.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  const std::regex name("corvane_cti_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.pdf");
  for (const fs::path& file : {*first, *second}) {
    EXPECT_EQ(file.parent_path(), tmp.path());
    EXPECT_TRUE(std::regex_match(file.filename().string(), name)) << file;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(test::read_text(file), body);
  }
}

TEST(PdfToText, AnUnwritableFolderFailsWithTheWriteContext) {
  const test::TempDir tmp;
  const auto text = pdf_to_text(fixture_pdf(), tmp.path() / "missing");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "write temp pdf");
  EXPECT_EQ(text.error().causes, std::vector<std::string>{"No such file or directory"});
}

} // namespace
} // namespace cti::extractor
