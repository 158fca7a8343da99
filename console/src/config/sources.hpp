#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.hpp"

namespace cti::config {

// The metadata of one site in sources.yaml.
struct SourceMeta {
  std::optional<std::string> publisher;
  std::optional<std::string> country;
  std::optional<std::string> confidence;
};

// Host text to its metadata.
using SourceMap = std::unordered_map<std::string, SourceMeta>;

// sources.yaml: `meta` maps a host name to its metadata.
struct Sources {
  SourceMap meta;
};

// Parses a sources document; errors name the record ("struct Sources", "struct SourceMeta"),
// the missing field or the repeated key.
Result<Sources> parse_sources(std::string_view text);

// The `meta` map of the first candidate that opens and parses: `path` (when not empty and
// existing), then "config/sources.yaml", "config/sources.yml", "sources.yaml" and "sources.yml"
// in the executable's folder. A candidate that does not parse is reported on `err` and the
// search goes on; when none yields a map, `err` says so and the map is empty.
SourceMap load_sources_meta(const std::filesystem::path& path, std::ostream& err);

// The same search with `base_dir` standing in for the executable's folder.
SourceMap load_sources_meta(const std::filesystem::path& path, const std::filesystem::path& base_dir,
                            std::ostream& err);

// `host` trimmed, ASCII-lower-cased and stripped of every leading "www.".
std::string normalize_host(std::string_view host);

// The confidence word of `text`: "High" for "hi"/"high", "Low" for "lo"/"low" (trimmed, any
// ASCII case), "Medium" for anything else.
std::string confidence_word(std::string_view text);

// `map` with hosts normalised and confidence values turned into confidence words; when two
// hosts normalise alike one entry survives.
SourceMap normalize_source_map(SourceMap map);

} // namespace cti::config
