#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace cti::config {

// feeds.yaml: the feed URLs (RSS, Atom or JSON Feed) in file order.
struct Feeds {
  std::vector<std::string> feeds;
};

// Parses a feeds document; errors name the record ("struct Feeds") or the missing field.
Result<Feeds> parse_feeds(std::string_view text);

// Reads and parses the feeds file at `path`. A file that cannot be read fails with
// "cannot open '<path>': <reason>"; a document that does not parse fails with the parse error.
Result<Feeds> read_feeds_file(const std::filesystem::path& path);

// `urls` without repeats of an identical text (byte for byte), in first-seen order.
std::vector<std::string> dedup_exact(std::vector<std::string> urls);

// The URLs kept by dedup_exact, and every repeat it drops, in file order.
struct ExactDedup {
  std::vector<std::string> kept;
  std::vector<std::string> repeats;
};
ExactDedup split_exact_repeats(std::vector<std::string> urls);

} // namespace cti::config
