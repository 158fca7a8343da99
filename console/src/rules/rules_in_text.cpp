#include "rules/rules_in_text.hpp"

namespace cti::rules {

namespace {

constexpr std::string_view k_insert_yara = R"sql(INSERT OR IGNORE INTO artifacts (item_id, kind, name, content)
             VALUES (?1, 'yara', ?2, ?3))sql";
constexpr std::string_view k_insert_sigma = R"sql(INSERT OR IGNORE INTO artifacts (item_id, kind, name, content)
             VALUES (?1, 'sigma', ?2, ?3))sql";
constexpr std::string_view k_insert_snort = R"sql(INSERT OR IGNORE INTO artifacts (item_id, kind, name, content)
             VALUES (?1, 'snort', ?2, ?3))sql";

// Inserts every rule with its name; the number of rows added.
template <class Name>
Result<std::uint64_t> store_rules(db::Db& db, std::string_view insert, std::int64_t item_id,
                                  const std::vector<std::string>& rules, Name name_of) {
  std::uint64_t added = 0;
  for (const std::string& rule : rules) {
    TRY_ASSIGN(const int changed, db.execute(insert, item_id, name_of(rule), rule));
    added += changed > 0 ? 1 : 0;
  }
  return added;
}

} // namespace

Result<std::uint64_t> extract_rules_from_text(db::Db& db, std::int64_t item_id, std::string_view text) {
  // Each kind is searched only once the rules of the kind before it are stored.
  TRY_ASSIGN(const std::uint64_t yara, store_rules(db, k_insert_yara, item_id, find_yara_blocks(text), yara_rule_name));
  TRY_ASSIGN(const std::uint64_t sigma,
             store_rules(db, k_insert_sigma, item_id, find_sigma_blocks(text), sigma_rule_name));
  TRY_ASSIGN(const std::uint64_t snort,
             store_rules(db, k_insert_snort, item_id, find_snort_rules(text), snort_rule_name));
  return yara + sigma + snort;
}

} // namespace cti::rules
