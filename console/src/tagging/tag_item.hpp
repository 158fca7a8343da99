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

// Tags item `item_id` with what its text names, replacing its earlier tag rows in one deferred
// transaction; returns the number of rows inserted. On any error nothing changes. `db` must not
// be inside a transaction.
Result<std::uint64_t> tag_item(db::Db& db, std::int64_t item_id);

// tag_item on a connection of its own to the database at `db_path`, for the blocking pool;
// the count is dropped.
Result<void> tag_item_blocking(const std::string& db_path, std::int64_t item_id);

} // namespace cti::tagging
