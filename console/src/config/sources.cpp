/*
 * Reads sources.yaml into a map from host text to SourceMeta, searches the candidate files in
 * order, and normalises hosts and confidence values. parse_sources uses the same strict record
 * reader as the feeds parser and keeps every value exactly as written. normalize_source_map is a
 * separate later step that folds host spellings and confidence words.
 */
#include "config/sources.hpp"

#include <system_error>

#include "config/yaml_record.hpp"
#include "paths/paths.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "util/file.hpp"

namespace fs = std::filesystem;

namespace cti::config {

namespace {

Result<SourceMeta> read_source_meta(const YAML::Node& node, std::string_view source, std::string path) {
  // Each field is optional and stays nullopt when absent; a repeated field is refused by
  // RecordFields.
  TRY_ASSIGN(const auto fields, RecordFields::read(node, source, "struct SourceMeta",
                                                   {"publisher", "country", "confidence"}, std::move(path)));
  SourceMeta meta;
  for (auto [name, target] : {std::pair{"publisher", &meta.publisher}, std::pair{"country", &meta.country},
                              std::pair{"confidence", &meta.confidence}}) {
    if (auto value = fields.optional(name)) {
      TRY_ASSIGN(*target, read_optional_string(*value, fields.path_of(name)));
    }
  }
  return meta;
}

// The given path is tried only when it is non-empty and exists. The four fixed names under
// base_dir follow, with "config" before the folder itself and ".yaml" before ".yml".
std::vector<fs::path> candidates(const fs::path& path, const fs::path& base_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!path.empty() && fs::exists(path, ec)) {
    out.push_back(path);
  }
  out.push_back(base_dir / "config" / "sources.yaml");
  out.push_back(base_dir / "config" / "sources.yml");
  out.push_back(base_dir / "sources.yaml");
  out.push_back(base_dir / "sources.yml");
  return out;
}

} // namespace

Result<Sources> parse_sources(std::string_view text) {
  if (!text::is_valid_utf8(text)) {
    return fail("invalid UTF-8 in YAML input");
  }
  try {
    TRY_ASSIGN(const auto document, load_single_document(text));
    const YAML::Node root = document.value_or(YAML::Node());
    TRY_ASSIGN(const auto fields, RecordFields::read(root, text, "struct Sources", {"meta"}, ""));
    TRY_ASSIGN(const YAML::Node meta, fields.required("meta"));
    const std::string meta_path = fields.path_of("meta");
    // read_mapping refuses a repeated host key, so the emplace below never meets a duplicate.
    TRY_ASSIGN(const auto entries, read_mapping(meta, text, meta_path));
    Sources sources;
    for (const auto& [host, value] : entries) {
      TRY_ASSIGN(SourceMeta entry, read_source_meta(value, text, field_path(meta_path, host)));
      sources.meta.emplace(host, std::move(entry));
    }
    return sources;
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
}

SourceMap load_sources_meta(const fs::path& path, std::ostream& err) {
  return load_sources_meta(path, paths::base_dir_or_cwd(), err);
}

SourceMap load_sources_meta(const fs::path& path, const fs::path& base_dir, std::ostream& err) {
  for (const fs::path& candidate : candidates(path, base_dir)) {
    auto text = file::read_input(candidate, file::k_max_text_file);
    // A candidate that cannot be read is skipped without a message; only parse failures are
    // written to err.
    if (!text) {
      continue;
    }
    auto sources = parse_sources(text::without_bom(*text));
    if (sources) {
      // The first document that parses wins, even when its map is empty.
      return std::move(sources->meta);
    }
    err << "[sources] parse error in " << paths::path_text(candidate) << ": " << sources.error().message << '\n';
  }
  err << "[sources] no sources.yaml found or all failed to parse; using empty meta\n";
  return {};
}

std::string normalize_host(std::string_view host) {
  std::string out = text::to_lower_ascii(text::trim(host));
  std::string_view rest = out;
  while (rest.starts_with("www.")) {
    rest.remove_prefix(4);
  }
  return std::string(rest);
}

std::string confidence_word(std::string_view text) {
  const std::string word = text::to_lower_ascii(text::trim(text));
  if (word == "hi" || word == "high") {
    return "High";
  }
  if (word == "lo" || word == "low") {
    return "Low";
  }
  // Empty text and any word other than the four listed ones ("highest", "h i") give "Medium".
  return "Medium";
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the check misses that the entries are moved out
SourceMap normalize_source_map(SourceMap map) {
  SourceMap out;
  out.reserve(map.size());
  for (auto& [host, meta] : map) {
    if (meta.confidence) {
      meta.confidence = confidence_word(*meta.confidence);
    }
    // When two hosts normalise alike, the one visited last wins, and unordered_map iteration order
    // decides which that is, not the file order.
    out.insert_or_assign(normalize_host(host), std::move(meta));
  }
  return out;
}

} // namespace cti::config
