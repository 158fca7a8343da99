// The feed parser over a corpus of real-world-shaped feeds, built with AddressSanitizer and
// UndefinedBehaviorSanitizer (see console/CMakeLists.txt): every document must parse or fail
// cleanly, as its line in corpus_expected.tsv says, and give well-formed UTF-8.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "feeds/feed_parser.hpp"
#include "text/utf8.hpp"

namespace cti::feeds {
namespace {

const std::filesystem::path k_data = std::filesystem::path(CTI_FEED_CORPUS_DIR);

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void expect_utf8(const ParsedFeed& feed, const std::string& file) {
  const auto check = [&](const std::optional<std::string>& s) {
    if (s) {
      EXPECT_TRUE(text::is_valid_utf8(*s)) << file;
    }
  };
  check(feed.title);
  for (const auto& entry : feed.entries) {
    check(entry.title);
    check(entry.summary);
    check(entry.content);
    EXPECT_TRUE(text::is_valid_utf8(entry.id)) << file;
    for (const auto& link : entry.links) {
      EXPECT_TRUE(text::is_valid_utf8(link.href)) << file;
    }
  }
}

TEST(FeedCorpus, EveryDocumentParsesAsExpected) {
  std::ifstream manifest(k_data / "corpus_expected.tsv");
  ASSERT_TRUE(manifest) << "missing corpus manifest";
  std::string line;
  int files = 0;
  while (std::getline(manifest, line)) {
    if (line.empty() || line.starts_with('#')) {
      continue;
    }
    std::istringstream fields(line);
    std::string file;
    std::string outcome;
    int entries = -1;
    std::getline(fields, file, '\t');
    fields >> outcome >> entries;
    SCOPED_TRACE(file);
    const std::string bytes = read_file(k_data / "corpus" / file);
    const auto feed = parse_feed(bytes);
    if (outcome == "fail") {
      EXPECT_FALSE(feed);
    } else {
      ASSERT_TRUE(feed) << feed.error().message;
      if (entries >= 0) {
        EXPECT_EQ(feed->entries.size(), static_cast<std::size_t>(entries));
      }
      expect_utf8(*feed, file);
    }
    // The same bytes under a charset that the server names, right or wrong, must not crash either.
    for (const char* charset : {"utf-8", "windows-1251", "utf-16le"}) {
      if (const auto decoded = parse_feed(bytes, charset)) {
        expect_utf8(*decoded, file);
      }
    }
    ++files;
  }
  EXPECT_GE(files, 50);
}

TEST(FeedCorpus, EveryPrefixOfAFeedIsSafe) {
  // Truncation anywhere (a dropped connection) must never read out of bounds.
  const std::string bytes = read_file(k_data / "corpus" / "rss2_content_encoded.xml");
  for (std::size_t size = 0; size <= bytes.size(); size += 7) {
    (void)parse_feed(std::string_view(bytes).substr(0, size));
  }
  const std::string json = read_file(k_data / "corpus" / "json11_basic.json");
  for (std::size_t size = 0; size <= json.size(); size += 5) {
    (void)parse_feed(std::string_view(json).substr(0, size));
  }
  SUCCEED();
}

TEST(FeedCorpus, MutatedDocumentsNeverCrash) {
  // Deterministic byte-level damage to every corpus document: flips, cuts and the characters
  // that drive the XML and JSON parsers into their error paths.
  std::mt19937 random(20240501);
  constexpr std::string_view k_hostile[] = {"<", "&", ";",    "]]>", "<![CDATA[", "<!--",       "\"",
                                            "{", "[", "\xff", "&#x", "<item>",    "</channel>", "<!ENTITY a \"&a;\">"};
  int parsed = 0;
  for (const auto& file : std::filesystem::directory_iterator(k_data / "corpus")) {
    const std::string original = read_file(file.path());
    for (int round = 0; round < 20; ++round) {
      std::string bytes = original;
      const int edits = 1 + static_cast<int>(random() % 8);
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 4) {
        case 0:
          bytes[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          bytes.erase(at, 1 + random() % 16);
          break;
        case 2:
          bytes.insert(at, k_hostile[random() % std::size(k_hostile)]);
          break;
        default:
          bytes.resize(at);
          break;
        }
      }
      if (const auto feed = parse_feed(bytes)) {
        expect_utf8(*feed, file.path().filename().string());
      }
      ++parsed;
    }
  }
  EXPECT_GT(parsed, 1000);
}

} // namespace
} // namespace cti::feeds
