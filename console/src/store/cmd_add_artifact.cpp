/*
 * Implements add-artifact. It resolves the item by its URL, takes the artifact text from a file or
 * from inline content, and rejects blank text. It then inserts the row, using the kind as the name
 * when no name is given.
 */
#include <fmt/format.h>

#include "store/commands.hpp"
#include "store/item_lookup.hpp"
#include "text/text_file.hpp"
#include "text/unicode.hpp"

namespace cti::store {

namespace {

// OR IGNORE means a row that breaks a constraint of `artifacts` is dropped without an error, so
// the command still succeeds.
constexpr std::string_view k_insert_artifact =
    R"sql(INSERT OR IGNORE INTO artifacts(item_id, kind, name, content) VALUES (?1,?2,?3,?4))sql";

Result<std::string> read_artifact_file(const std::string& path) {
  return text::read_text_file(path).map_error(context("reading file " + path));
}

} // namespace

Result<void> run_add_artifact(core::Context& ctx, const core::AddArtifactArgs& args) {
  db::Db& db = *ctx.db;
  TRY_ASSIGN(const auto item_id, find_item_id(db, args.item_url));
  if (!item_id) {
    return fail(fmt::format("{}: no item with item_url={}", db::k_no_rows, args.item_url));
  }

  std::string content;
  // `--file` wins when both options are given. With neither, content stays empty and the blank
  // check below fails.
  if (args.file) {
    TRY_ASSIGN(content, read_artifact_file(*args.file));
  } else if (args.content) {
    content = *args.content;
  }
  if (text::is_blank(content)) {
    return fail("artifact content is empty; provide --file or --content");
  }

  // For example, kind "yara" with no name stores the name "yara".
  const std::string_view name = args.name.empty() ? std::string_view(args.kind) : std::string_view(args.name);
  TRY(db.execute(k_insert_artifact, *item_id, args.kind, name, content));
  return {};
}

} // namespace cti::store
