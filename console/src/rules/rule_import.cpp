#include "rules/rule_import.hpp"

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "paths/paths.hpp"
#include "store/item_lookup.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"

namespace fs = std::filesystem;

namespace cti::rules {

namespace {

// The one item every imported rule file is stored under.
constexpr std::string_view k_rules_item_url = "local://rules";
constexpr std::string_view k_insert_rules_item =
    R"sql(INSERT OR IGNORE INTO items (source, source_url, item_url, title, first_seen_at)
         VALUES ('local-rule-import', 'file:///', ?1, 'Local Rule Imports', datetime('now')))sql";
constexpr std::string_view k_insert_artifact = R"sql(INSERT OR IGNORE INTO artifacts (item_id, kind, name, content)
             VALUES (?1, ?2, ?3, ?4))sql";

// The stored name of a rule file: its own name when that is UTF-8.
constexpr std::string_view k_fallback_name = "rule.txt";

using Visit = std::function<Result<void>(const fs::path&)>;

// Calls `visit` for every regular file under `root`, depth first, each folder's entries in the
// order the file system lists them. Symbolic links inside are passed over; `root` itself is
// followed. A path or folder that cannot be read is skipped.
Result<void> for_each_regular_file(const fs::path& root, const Visit& visit) {
  std::error_code ec;
  const fs::file_status root_status = fs::status(root, ec);
  if (ec) {
    return {};
  }
  if (fs::is_regular_file(root_status)) {
    return visit(root);
  }
  std::vector<fs::directory_iterator> open_folders;
  if (fs::is_directory(root_status)) {
    fs::directory_iterator listing(root, ec);
    if (!ec) {
      open_folders.push_back(std::move(listing));
    }
  }
  while (!open_folders.empty()) {
    fs::directory_iterator& listing = open_folders.back();
    if (listing == fs::directory_iterator()) {
      open_folders.pop_back();
      continue;
    }
    const fs::directory_entry entry = *listing;
    if (listing.increment(ec); ec) {
      listing = fs::directory_iterator(); // the rest of this folder cannot be listed
      ec.clear();
    }
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) {
      ec.clear();
    } else if (fs::is_directory(status)) {
      fs::directory_iterator inner(entry.path(), ec);
      if (!ec) {
        open_folders.push_back(std::move(inner)); // its contents come next
      }
      ec.clear();
    } else if (fs::is_regular_file(status)) {
      TRY(visit(entry.path()));
    }
  }
  return {};
}

} // namespace

Result<std::int64_t> rules_item_id(db::Db& db) {
  TRY_ASSIGN(const auto id, store::find_item_id(db, k_rules_item_url));
  if (!id) {
    return fail(std::string(db::k_no_rows));
  }
  return *id;
}

Result<std::uint64_t> ingest_rule_dir(db::Db& db, const std::string& path, const std::string& kind, std::ostream& out) {
  TRY(db.execute(k_insert_rules_item, k_rules_item_url));
  TRY_ASSIGN(const std::int64_t item_id, rules_item_id(db));
  TRY_ASSIGN(db::Stmt insert, db.prepare(k_insert_artifact));
  std::uint64_t added = 0;
  const auto store_file = [&](const fs::path& file) -> Result<void> {
    const std::string file_name = file.filename().native();
    const std::string_view name = text::is_valid_utf8(file_name) ? std::string_view(file_name) : k_fallback_name;
    TRY_ASSIGN(const std::string content, text::read_text_file(file).map_error(naming(paths::path_text(file))));
    insert.reset();
    TRY(insert.bind_all(item_id, kind, name, content));
    TRY_ASSIGN(const int changed, insert.execute());
    added += changed > 0 ? 1 : 0;
    return {};
  };
  TRY(for_each_regular_file(path, store_file));
  out << "[+] Ingested " << added << " " << kind << " rules from " << path << "\n";
  return added;
}

} // namespace cti::rules
