/*
 * Reads feeds.yaml strictly and splits exact URL repeats. parse_feeds rejects invalid UTF-8, loads
 * exactly one document, requires the `feeds` field and reads it as a list of strings; any YAML
 * exception becomes a failure. read_feeds_file reports open failures separately and adds the file
 * path to parse errors.
 */
#include "config/feeds.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "config/yaml_record.hpp"
#include "paths/paths.hpp"
#include "text/utf8.hpp"
#include "util/file.hpp"

namespace cti::config {

Result<Feeds> parse_feeds(std::string_view text) {
  if (!text::is_valid_utf8(text)) {
    return fail("invalid UTF-8 in YAML input");
  }
  try {
    TRY_ASSIGN(const auto document, load_single_document(text));
    // An empty document becomes a null node, which gives "missing field `feeds`" rather than a
    // type error.
    const YAML::Node root = document.value_or(YAML::Node());
    TRY_ASSIGN(const auto fields, RecordFields::read(root, text, "struct Feeds", {"feeds"}, ""));
    TRY_ASSIGN(const YAML::Node feeds, fields.required("feeds"));
    TRY_ASSIGN(std::vector<std::string> urls, read_string_list(feeds, text, fields.path_of("feeds")));
    return Feeds{std::move(urls)};
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
}

Result<Feeds> read_feeds_file(const std::filesystem::path& path) {
  auto text = file::read_input(path, file::k_max_text_file);
  if (!text) {
    return fail(fmt::format("cannot open '{}': {}", paths::path_text(path), text.error().message));
  }
  // The byte-order mark is removed before parsing, so line and column numbers in errors count from
  // after it.
  return parse_feeds(text::without_bom(*text)).map_error([&path](Error error) {
    error.message += fmt::format(" in '{}'", paths::path_text(path));
    return error;
  });
}

std::vector<std::string> dedup_exact(std::vector<std::string> urls) {
  return split_exact_repeats(std::move(urls)).kept;
}

ExactDedup split_exact_repeats(std::vector<std::string> urls) {
  std::unordered_set<std::string> seen;
  ExactDedup out;
  out.kept.reserve(urls.size());
  for (auto& url : urls) {
    // insert reports false for a text already seen, which sends that entry to repeats. The
    // comparison is byte for byte, so case and trailing spaces make a URL distinct.
    if (seen.insert(url).second) {
      out.kept.push_back(std::move(url));
    } else {
      out.repeats.push_back(std::move(url));
    }
  }
  return out;
}

} // namespace cti::config
