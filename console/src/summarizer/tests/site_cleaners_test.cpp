#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "site_pages.hpp"

namespace cti::summarizer {
namespace {

const std::filesystem::path k_data = std::filesystem::path(CTI_TEST_DATA_DIR) / "summarizer/tests/data";

// FNV-1a, 64 bits: enough to tell a changed output from the recorded one.
std::uint64_t digest(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

std::string record(std::string_view page, std::string_view cleaner, std::string_view output) {
  return fmt::format("{}\t{}\t{}\t{:016x}", page, cleaner, output.size(), digest(output));
}

// The recorded outputs, "page<TAB>cleaner<TAB>length<TAB>digest" per line, by page and cleaner.
std::map<std::pair<std::string, std::string>, std::string> recorded_outputs() {
  std::map<std::pair<std::string, std::string>, std::string> recorded;
  std::ifstream in(k_data / "site_cleaner_outputs.tsv");
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first + 1);
    if (second != std::string::npos) {
      recorded[{line.substr(0, first), line.substr(first + 1, second - first - 1)}] = line;
    }
  }
  return recorded;
}

// Every cleaner and line test on every stored page gives exactly the text recorded for it: the
// cleaners' speed work must not change a byte. A failure prints the record of the new output.
TEST(SiteCleaners, OutputsOnStoredPagesAreTheRecordedOnes) {
  const auto pages = test::load_site_pages(k_data / "site_pages");
  ASSERT_GE(pages.size(), 13U);
  const auto recorded = recorded_outputs();
  std::size_t checked = 0;
  for (const auto& page : pages) {
    ASSERT_FALSE(page.text.empty()) << page.name;
    for (const auto* list : {&test::site_cleaners(), &test::site_line_tests()}) {
      for (const test::SiteCleaner& cleaner : *list) {
        const std::string output = cleaner.clean(page.text, page.title);
        const std::string now = record(page.name, cleaner.name, output);
        const auto was = recorded.find({page.name, std::string(cleaner.name)});
        EXPECT_TRUE(was != recorded.end() && was->second == now)
            << now << "\nrecorded: " << (was == recorded.end() ? "nothing" : was->second)
            << "\noutput begins: " << std::string_view(output).substr(0, 300);
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, recorded.size()) << "records of pages or cleaners that no longer exist";
}

} // namespace
} // namespace cti::summarizer
