/*
 * Implements export-artifacts. It binds the kind, an optional day window, the junk flag and the
 * limit to one query over artifacts joined to their items. It then writes each row as a JSON line
 * to an output file that is committed only after the last row. Any error while stepping, reading
 * or writing returns before that commit.
 */
#include <optional>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "paths/paths.hpp"
#include "store/commands.hpp"
#include "store/query_support.hpp"
#include "util/file.hpp"

namespace cti::store {

namespace {

// ?1 kind, ?2 window modifier (NULL: every age), ?3 include junk, ?4 limit.
constexpr std::string_view k_artifacts_of_kind = R"sql(
SELECT a.kind, a.name, a.content, it.source, it.title, it.published_at, it.item_url
FROM artifacts a JOIN items it ON it.id = a.item_id
WHERE a.kind = ?1
  AND (?2 IS NULL OR datetime(COALESCE(it.published_at, it.first_seen_at)) >= datetime('now', ?2))
  AND (?3 OR it.is_junk = 0)
ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC
LIMIT ?4
)sql";

// One export line: a compact object of seven strings, keys ascending, then a line feed.
Result<std::string> export_line(const db::Stmt& stmt) {
  // The indexes match the SELECT's column order. The default nlohmann object sorts its keys, so
  // the written order is alphabetical, not this list's.
  static constexpr std::string_view k_keys[] = {"kind",  "name",         "content", "source",
                                                "title", "published_at", "item_url"};
  nlohmann::json object = nlohmann::json::object(); // ordered by key
  for (int column = 0; column < 7; ++column) {
    TRY_ASSIGN(auto value, stmt.get_opt_text(column));
    // A NULL column becomes an empty string, so every line carries all seven keys.
    object[std::string(k_keys[column])] = value.value_or("");
  }
  // An indent of -1 gives one compact line, and `replace` swaps invalid UTF-8 for U+FFFD instead
  // of throwing.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

} // namespace

Result<void> run_export_artifacts(core::Context& ctx, const core::ExportArtifactsArgs& args) {
  TRY_ASSIGN(auto stmt, ctx.db->prepare(k_artifacts_of_kind));
  // A `days` of 0 or less binds NULL, which the query reads as no age limit. For example, 7 binds
  // "-7 days".
  const std::optional<std::string> window = args.days >= 1 ? std::optional(days_back(args.days)) : std::nullopt;
  // The junk flag is bound as 1 or 0 for the `?3 OR` test, and a limit beyond int64 is clamped.
  TRY(stmt.bind_all(args.kind, window, args.include_junk ? 1 : 0, limit_param(args.limit)));

  const std::filesystem::path path(args.out);
  TRY_ASSIGN(auto out, file::OutFile::create(path).map_error(context("creating file " + paths::path_text(path))));
  const auto write_failed = context("writing " + paths::path_text(path) + " failed");
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
      break;
    }
    TRY_ASSIGN(auto line, export_line(stmt));
    TRY(out.write(line).map_error(write_failed));
  }
  // Only this commit completes the file. Every earlier error returns without reaching it.
  return out.commit().map_error(write_failed);
}

} // namespace cti::store
