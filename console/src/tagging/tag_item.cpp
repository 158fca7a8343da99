/*
 * Tags a stored item with the CVE ids and malware family names found in its text. The item's
 * title, summary and content are read and joined with newlines. The joined text is scanned with a
 * CVE regex, the known-family matcher and a family-suffix regex. The item's CVE and malware rows
 * are then deleted and rewritten inside one savepoint. `tag_item` reuses a scan made earlier only
 * when that scan's text equals the freshly joined text.
 */
#include "tagging/tag_item.hpp"

#include <optional>
#include <utility>

namespace cti::tagging {

namespace {

// IFNULL turns a NULL column into an empty string, so each column can be read as text.
constexpr std::string_view k_select_item_text = R"sql(SELECT IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')
         FROM items WHERE id=?1)sql";
constexpr std::string_view k_delete_cves = R"sql(DELETE FROM item_cves WHERE item_id=?1)sql";
constexpr std::string_view k_delete_malware = R"sql(DELETE FROM item_malware WHERE item_id=?1)sql";
// A value already stored adds no row; `insert_each` counts only statements that changed one.
constexpr std::string_view k_insert_cve = R"sql(INSERT OR IGNORE INTO item_cves(item_id, cve) VALUES (?1, ?2))sql";
constexpr std::string_view k_insert_malware =
    R"sql(INSERT OR IGNORE INTO item_malware(item_id, family) VALUES (?1, ?2))sql";

// A stem of an ASCII letter and two to 62 letters, digits, dots or underscores, then one of
// the seven suffixes spelled exactly so; "\b" is the Unicode word boundary, and both ends of a
// match are word characters. The bound keeps a long dotted run ("a.a.a...") from being rescanned
// from each of its starts; no family name comes near it.
const text::Regex& family_suffix_pattern() {
  // The match is the whole stem plus suffix. "GhostLoader" matches (stem "Ghost"), while "AbRAT"
  // does not, as its stem has only two characters. The suffix is case-sensitive, so "ghostloader"
  // is not found.
  static const text::Regex pattern =
      text::Regex::fixed(std::string(text::k_no_word_before) +
                         "([A-Za-z][A-Za-z0-9._]{2,62})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)" +
                         std::string(text::k_no_word_after));
  return pattern;
}

// Runs `sql` for every value with (item id, value); the number of rows added.
Result<std::uint64_t> insert_each(db::Db& db, std::string_view sql, std::int64_t item_id,
                                  const std::set<std::string>& values) {
  TRY_ASSIGN(auto insert, db.prepare_cached(sql));
  std::uint64_t added = 0;
  for (const std::string& value : values) {
    // The cached statement may have been run before, so it is reset before new values are bound.
    insert->reset();
    TRY(insert->bind_all(item_id, value));
    TRY_ASSIGN(const int changed, insert->execute());
    added += changed > 0 ? 1 : 0;
  }
  return added;
}

Result<void> delete_rows(db::Db& db, std::string_view sql, std::int64_t item_id) {
  TRY_ASSIGN(auto erase, db.prepare_cached(sql));
  TRY(erase->bind_all(item_id));
  TRY(erase->execute());
  return {};
}

} // namespace

const text::Regex& cve_pattern() {
  // "CVE" in capitals, a four-digit year and four to seven digits, not joined to word characters.
  // "CVE-2021-44228" matches, but "xCVE-2021-44228" does not.
  static const text::Regex pattern = text::Regex::fixed(std::string(text::k_no_word_before) + R"(CVE-\d{4}-\d{4,7})" +
                                                        std::string(text::k_no_word_after));
  return pattern;
}

std::string ItemText::joined() const {
  std::string text;
  // The 2 is for the two newlines.
  text.reserve(title.size() + summary.size() + content.size() + 2);
  // The newlines keep the last word of one field and the first of the next from merging into one
  // word across the boundary.
  text.append(title).append("\n").append(summary).append("\n").append(content);
  return text;
}

Result<ItemText> item_title_summary_content(db::Db& db, std::int64_t item_id) {
  return db.query_row(
      k_select_item_text,
      [](db::Stmt& row) -> Result<ItemText> {
        ItemText item;
        TRY_ASSIGN(item.title, row.get_text(0));
        TRY_ASSIGN(item.summary, row.get_text(1));
        TRY_ASSIGN(item.content, row.get_text(2));
        return item;
      },
      item_id);
}

std::set<std::string> find_cves(std::string_view text) {
  std::set<std::string> cves;
  for (const text::Match& match : cve_pattern().find_all(text)) {
    cves.emplace(match.text);
  }
  return cves;
}

std::set<std::string> find_families(std::string_view text, const FamilyMatcher& known) {
  std::set<std::string> families;
  for (std::string& name : known.found_in(text)) {
    families.insert(std::move(name));
  }
  // Suffix matches join the known names in the same set, so a name found both ways is kept once
  // when it is spelled the same.
  for (const text::Match& match : family_suffix_pattern().find_all(text)) {
    families.emplace(match.text);
  }
  return families;
}

ScannedItemText scan_item_text(std::string text) {
  ScannedItemText scanned{std::move(text), {}};
  scanned.tags.cves = find_cves(scanned.text);
  scanned.tags.families = find_families(scanned.text, known_malware_families());
  return scanned;
}

Result<std::uint64_t> tag_item(db::Db& db, std::int64_t item_id, const ScannedItemText* scanned) {
  TRY_ASSIGN(const ItemText item, item_title_summary_content(db, item_id));
  std::string text = item.joined();
  std::optional<ScannedItemText> own;
  // A missing scan, or one of different text, is replaced by a fresh scan. `own` outlives the
  // call, so the pointer stays valid.
  if (scanned == nullptr || scanned->text != text) {
    own = scan_item_text(std::move(text));
    scanned = &*own;
  }
  return tag_item_as_scanned(db, item_id, *scanned);
}

Result<std::uint64_t> tag_item_as_scanned(db::Db& db, std::int64_t item_id, const ScannedItemText& scanned) {
  // The deletes and inserts share one savepoint. A failing step returns before `release`, so the
  // savepoint is never released.
  TRY_ASSIGN(db::Savepoint savepoint, db::Savepoint::begin(db));
  TRY(delete_rows(db, k_delete_cves, item_id));
  TRY(delete_rows(db, k_delete_malware, item_id));
  TRY_ASSIGN(const std::uint64_t cve_rows, insert_each(db, k_insert_cve, item_id, scanned.tags.cves));
  TRY_ASSIGN(const std::uint64_t family_rows, insert_each(db, k_insert_malware, item_id, scanned.tags.families));
  TRY(savepoint.release());
  // Only the rows newly inserted, counted for both tables.
  return cve_rows + family_rows;
}

} // namespace cti::tagging
