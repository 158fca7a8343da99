#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace cti::mitretech {

// One rule of attack_map.yaml: a technique and the phrases whose presence indicates it.
struct TechRule {
  std::string technique_id;
  std::string technique_name;
  std::vector<std::string> phrases;
};

// Parses an attack map document: one YAML document holding a sequence of rules. A document
// that is present but empty gives no rules; no document at all, or several, is an error.
Result<std::vector<TechRule>> parse_attack_map(std::string_view text);

// Reads and parses the attack map at `path`, keeping the file's order. Fails with
// "failed to read attack map yaml at '<path>'" over the system's error (invalid UTF-8 counts as
// a read failure), or "failed to parse attack_map.yaml" over the YAML error.
Result<std::vector<TechRule>> load_attack_map(const std::string& path);

// The two steps of load_attack_map, with its errors: reading the file's text, and parsing it.
Result<std::string> read_attack_map(const std::string& path);
Result<std::vector<TechRule>> parse_attack_map_file(std::string_view text);

// load_attack_map that keeps the parsed rules in the file `cache`, tagged with this build and
// the map's content: a later run of the same build on the same content reads them back from
// there instead of parsing the YAML again, which takes most of a short run with a large map.
// A missing, stale or unreadable cache only means a parse; a failure to write it is not reported.
Result<std::vector<TechRule>> load_attack_map_cached(const std::string& path, const std::filesystem::path& cache);

// The rules as one text and back; none when `text` is not a whole encoding of rules.
std::string encode_rules(const std::vector<TechRule>& rules);
std::optional<std::vector<TechRule>> decode_rules(std::string_view text);

} // namespace cti::mitretech
