/*
 * Runs the YARA, Sigma and Snort finders in that order over one text and names each rule found.
 * When asked, it also collects where the rules stand and merges those spans into disjoint
 * stretches. store_rules then inserts each rule with the statement for its kind, counting only
 * rows actually added, and extract_rules_from_text chains the two steps.
 */
#include "rules/rules_in_text.hpp"

#include <algorithm>

namespace cti::rules {

namespace {

constexpr std::string_view k_insert_yara = R"sql(INSERT OR IGNORE INTO artifacts (item_id, kind, name, content)
             VALUES (?1, 'yara', ?2, ?3))sql";
constexpr std::string_view k_insert_sigma = R"sql(INSERT OR IGNORE INTO artifacts (item_id, kind, name, content)
             VALUES (?1, 'sigma', ?2, ?3))sql";
constexpr std::string_view k_insert_snort = R"sql(INSERT OR IGNORE INTO artifacts (item_id, kind, name, content)
             VALUES (?1, 'snort', ?2, ?3))sql";

// Both the snort case and any value outside the enum fall through to the snort statement.
std::string_view insert_of(RuleKind kind) {
  switch (kind) {
  case RuleKind::yara:
    return k_insert_yara;
  case RuleKind::sigma:
    return k_insert_sigma;
  case RuleKind::snort:
    break;
  }
  return k_insert_snort;
}

template <class Name>
void add_rules(std::vector<FoundRule>& rules, RuleKind kind, std::vector<std::string> found, Name name_of) {
  for (std::string& rule : found) {
    // The name is read from the rule's text, so it must be taken before that text is moved into
    // the list.
    std::string name = name_of(rule);
    rules.push_back({kind, std::move(name), std::move(rule)});
  }
}

} // namespace

std::vector<FoundRule> find_rules(std::string_view text, ProseLines prose, std::vector<ioc::TextSpan>* extents) {
  std::vector<FoundRule> rules;
  std::vector<ioc::TextSpan> found;
  // The finders fill spans only when given a vector, so no spans are gathered unless the caller
  // asked for them.
  std::vector<ioc::TextSpan>* const each = extents != nullptr ? &found : nullptr;
  add_rules(rules, RuleKind::yara, find_yara_blocks(text, prose, each), yara_rule_name);
  add_rules(rules, RuleKind::sigma, find_sigma_blocks(text, each), sigma_rule_name);
  add_rules(rules, RuleKind::snort, find_snort_rules(text, each), snort_rule_name);
  if (extents != nullptr) {
    std::sort(found.begin(), found.end(),
              [](const ioc::TextSpan& a, const ioc::TextSpan& b) { return a.start < b.start; });
    // Earlier contents of `extents` are dropped. After sorting by start, a span that begins at or
    // before the previous end extends it, so [0,10), [10,20) and [25,30) become [0,20) and
    // [25,30).
    extents->clear();
    for (const ioc::TextSpan& span : found) {
      if (!extents->empty() && span.start <= extents->back().end) {
        extents->back().end = std::max(extents->back().end, span.end);
      } else {
        extents->push_back(span);
      }
    }
  }
  return rules;
}

Result<std::uint64_t> store_rules(db::Db& db, std::int64_t item_id, const std::vector<FoundRule>& rules) {
  std::uint64_t added = 0;
  for (const FoundRule& rule : rules) {
    TRY_ASSIGN(auto insert, db.prepare_cached(insert_of(rule.kind)));
    TRY(insert->bind_all(item_id, rule.name, rule.content));
    TRY_ASSIGN(const int changed, insert->execute());
    // INSERT OR IGNORE changes no row for a rule already stored under its kind, so duplicates are
    // not counted.
    added += changed > 0 ? 1 : 0;
  }
  return added;
}

Result<std::uint64_t> extract_rules_from_text(db::Db& db, std::int64_t item_id, std::string_view text) {
  // The default arguments apply here: prose whose lines may run together, and no extents.
  return store_rules(db, item_id, find_rules(text));
}

} // namespace cti::rules
