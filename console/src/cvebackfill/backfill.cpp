#include "cvebackfill/backfill.hpp"

#include <chrono>
#include <limits>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "tagging/families.hpp"
#include "tagging/tag_item.hpp"
#include "text/regex.hpp"

namespace cti::cvebackfill {

namespace {

constexpr std::string_view k_select_items = R"sql(SELECT id, IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')
         FROM items
         WHERE IFNULL(is_junk,0)=0)sql";
// The window is compared as text: an RFC 3339 time on the start's own day sorts after it, as
// "T" sorts after the blank.
constexpr std::string_view k_select_window_items =
    R"sql(SELECT id, IFNULL(title,''), IFNULL(summary,''), IFNULL(content,'')
         FROM items
         WHERE IFNULL(is_junk,0)=0
           AND (
                (published_at IS NOT NULL AND published_at >= ?1) OR
                (published_at IS NULL     AND first_seen_at >= ?1)
           ))sql";
constexpr std::string_view k_insert_cve =
    R"sql(INSERT OR IGNORE INTO item_cves(item_id, cve) VALUES (?1, UPPER(?2)))sql";
constexpr std::string_view k_insert_malware =
    R"sql(INSERT OR IGNORE INTO item_malware(item_id, family) VALUES (?1, ?2))sql";

constexpr std::uint64_t k_seconds_per_day = 86'400;

// Unlike the per-item tagging, the stem may also hold "-". Its bound is the per-item tagging's.
const text::Regex& family_suffix_pattern() {
  static const text::Regex pattern =
      text::Regex::fixed(std::string(text::k_no_word_before) +
                         "([A-Za-z][A-Za-z0-9._-]{2,62})(Loader|Stealer|RAT|Botnet|Wiper|Backdoor|Banker)" +
                         std::string(text::k_no_word_after));
  return pattern;
}

const tagging::FamilyMatcher& backfill_families() {
  static const tagging::FamilyMatcher matcher(
      std::vector<std::string>(k_backfill_malware_families.begin(), k_backfill_malware_families.end()));
  return matcher;
}

// The items of the pass, read one at a time: the texts of a year's store do not fit in memory.
Result<db::Stmt> select_backfill_items(db::Db& db, const std::optional<std::string>& since) {
  TRY_ASSIGN(db::Stmt select, db.prepare(since ? k_select_window_items : k_select_items));
  if (since) {
    TRY(select.bind(1, *since));
  }
  return select;
}

// Runs `insert` with (item id, value); 1 when it added a row.
Result<std::uint64_t> insert(db::Stmt& insert, std::int64_t item_id, std::string_view value) {
  insert.reset();
  TRY(insert.bind_all(item_id, value));
  TRY_ASSIGN(const int changed, insert.execute());
  return changed > 0 ? 1 : 0;
}

// Adds the CVE and family rows of each item of the pass; the count of rows added.
Result<std::uint64_t> tag_items(db::Db& db, const std::optional<std::string>& since) {
  TRY_ASSIGN(db::Stmt select, select_backfill_items(db, since));
  TRY_ASSIGN(db::Stmt insert_cve, db.prepare(k_insert_cve));
  TRY_ASSIGN(db::Stmt insert_malware, db.prepare(k_insert_malware));
  std::uint64_t added = 0;
  tagging::ItemText item;
  while (true) {
    TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) {
      return added;
    }
    TRY_ASSIGN(const std::int64_t id, select.get_int(0));
    TRY_ASSIGN(item.title, select.get_text(1));
    TRY_ASSIGN(item.summary, select.get_text(2));
    TRY_ASSIGN(item.content, select.get_text(3));
    const std::string text = item.joined();
    // No de-duplication in memory: the tables' keys drop repeats.
    for (const text::Match& cve : tagging::cve_pattern().find_all(text)) {
      TRY_ASSIGN(const std::uint64_t n, insert(insert_cve, id, cve.text));
      added += n;
    }
    for (const std::string& family : backfill_families().found_in(text)) {
      TRY_ASSIGN(const std::uint64_t n, insert(insert_malware, id, family));
      added += n;
    }
    for (const text::Match& family : family_suffix_pattern().find_all(text)) {
      TRY_ASSIGN(const std::uint64_t n, insert(insert_malware, id, family.text));
      added += n;
    }
  }
}

} // namespace

Result<std::string> window_start(time::TimePoint now, std::uint64_t days) {
  const auto out_of_range = [&] { return fail(fmt::format("DAYS out of range: {}", days)); };
  using std::chrono::seconds;
  if (days > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / k_seconds_per_day) {
    return out_of_range();
  }
  const auto span = seconds(static_cast<std::int64_t>(days * k_seconds_per_day));
  const auto earliest = date::sys_days(date::year{1} / 1 / 1);
  const auto current = std::chrono::floor<seconds>(now);
  // Compared before subtracting, so the subtraction cannot overflow either.
  if (current - earliest < span) {
    return out_of_range();
  }
  return date::format("%Y-%m-%d %H:%M:%S", current - span);
}

Result<std::uint64_t> backfill_tags(db::Db& db, std::optional<std::uint64_t> days) {
  std::optional<std::string> since;
  if (days) {
    TRY_ASSIGN(since, window_start(time::now(), *days));
  }
  // The write lock is taken before the first item is read: a deferred transaction could not
  // take it after another program's write, where this one waits for it.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
  TRY_ASSIGN(std::uint64_t added, tag_items(db, since));
  TRY(tx.commit());
  return added;
}

} // namespace cti::cvebackfill
