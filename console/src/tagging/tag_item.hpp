#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "tagging/families.hpp"
#include "text/regex.hpp"
#include "util/error.hpp"

// CVE and malware-family tags of one stored item: what its title, summary and content name,
// written to `item_cves` and `item_malware` in place of the item's earlier rows.
namespace cti::tagging {

// "CVE-", four digits, "-", four to seven digits, case-sensitive, as a whole word (any Unicode
// decimal digit counts).
const text::Regex& cve_pattern();

// The text an item is tagged by: title, a line break, summary, a line break, content.
struct ItemText {
  std::string title;
  std::string summary;
  std::string content;

  std::string joined() const;
};

// The title, summary and content of item `item_id`, NULL read as empty text; the error
// "Query returned no rows" when there is no such item.
Result<ItemText> item_title_summary_content(db::Db& db, std::int64_t item_id);

// Every CVE identifier `text` names, once each.
std::set<std::string> find_cves(std::string_view text);

// Every family `text` names, once each: the names of `known` that occur as whole words in any
// letter case (written as in the list), and the names made of a stem and a family-type suffix
// such as "Loader" or "RAT" (written as in the text).
std::set<std::string> find_families(std::string_view text, const FamilyMatcher& known);

// What an item text names: its CVE identifiers (find_cves) and families (find_families against
// the known families).
struct ItemTags {
  std::set<std::string> cves;
  std::set<std::string> families;
};

// An item text scanned ahead of tag_item, so that the scan need not wait for a write lock.
struct ScannedItemText {
  std::string text; // as ItemText::joined gives it
  ItemTags tags;
};

// `text` with what it names.
ScannedItemText scan_item_text(std::string text);

// Tags item `item_id` with what its text names, replacing its earlier tag rows under a savepoint
// (of the connection's transaction, else of a transaction of its own); returns the number of
// rows inserted. On any error nothing changes. `scanned` serves when its text is the item's.
Result<std::uint64_t> tag_item(db::Db& db, std::int64_t item_id, const ScannedItemText* scanned = nullptr);

// tag_item for an item known to hold the text `scanned` was scanned from (one just stored from
// it in the same transaction), which is then not read back.
Result<std::uint64_t> tag_item_as_scanned(db::Db& db, std::int64_t item_id, const ScannedItemText& scanned);

} // namespace cti::tagging
