#pragma once

#include <chrono>
#include <string>

#include <date/date.h>
#include <fmt/format.h>

#include "util/time.hpp"

namespace cti::test {

// A database week for the weekly report: seed rows dated back from `now` (the database's own
// clock, so within minutes of the real time) and the report they give below its title line.
//
// In the window: item 1 "Alpha" (Feed A, High, summarised, three IOCs, techniques T1566 and an
// unnamed T1059, CVE in lower case, " Emotet "), item 2 "Beta" (Feed A, Low, blank summary,
// T1566, the same CVE, a blank family), item 3 "Gamma" (empty source, no address, no confidence,
// junk, three IOCs, a CVE the junk rule drops). Item 4 has no publication date but was first seen
// a day ago (a CVE and Emotet count, nothing else). Item 5 and one IOC are a month old.
struct WeeklyFixture {
  std::string seed_sql;
  std::string body; // the report after its title line
};

inline WeeklyFixture weekly_fixture(time::TimePoint now, bool with_tag_tables = true) {
  using namespace std::chrono_literals;
  const auto at = [&](std::chrono::hours back) { return time::format_utc_seconds(now - back); };
  const auto day = [&](std::chrono::hours back) {
    return date::format("%Y-%m-%d", date::floor<date::days>(now - back));
  };
  WeeklyFixture f;
  f.seed_sql = fmt::format(R"sql(
    INSERT INTO items (id, source, source_url, item_url, title, published_at, confidence, summary, is_junk)
      VALUES (1, 'Feed A', 'https://a/', 'https://a/1', 'Alpha', '{d1}', 'High', 'A summary.', 0),
             (2, 'Feed A', 'https://a/', 'https://a/2', 'Beta', '{d2}', 'Low', '   ', 0),
             (3, '', 'https://c/', '', 'Gamma', '{d2}', NULL, NULL, 1),
             (5, 'Feed A', 'https://a/', 'https://a/5', 'Old', '{old}', 'High', 'x', 0);
    INSERT INTO items (id, source, source_url, item_url, title, first_seen_at)
      VALUES (4, 'Feed B', 'https://b/', 'https://b/4', 'Undated', '{d1}');
    INSERT INTO iocs (item_id, type, value, first_seen_at)
      VALUES (1, 'ip', '203.0.113.1', '{d1}'), (1, 'ip', '203.0.113.2', '{d1}'), (1, 'domain', 'bad.example', '{d2}'),
             (3, 'ip', '203.0.113.3', '{d2}'), (3, 'domain', 'worse.example', '{d2}'), (3, 'md5', '{md5}', '{d1}'),
             (5, 'ip', '203.0.113.9', '{old}');
    INSERT INTO item_techniques (item_id, technique_id, technique_name)
      VALUES (1, 'T1566', 'Phishing'), (2, 'T1566', 'Phishing'), (1, 'T1059', ''), (5, 'T1486', 'Encryption');
    INSERT INTO item_cves (item_id, cve)
      VALUES (1, 'cve-2024-0001'), (2, 'CVE-2024-0001'), (4, 'CVE-2023-9999'), (3, 'CVE-2022-1111');
    INSERT INTO item_malware (item_id, family) VALUES (1, ' Emotet '), (4, 'Emotet'), (2, '  ');
  )sql",
                           fmt::arg("d1", at(24h)), fmt::arg("d2", at(48h)), fmt::arg("old", at(24h * 30)),
                           fmt::arg("md5", std::string(32, 'a')));
  const std::string tags = with_tag_tables ? "\n- Top CVEs: CVE-2024-0001 (2), CVE-2023-9999 (1)\n"
                                             "\n- Top malware: Emotet (2)\n"
                                           : "";
  f.body = fmt::format("\n## Overview\n"
                       "- Items ingested: 3\n"
                       "- IOCs added: 6 (ip: 3, domain: 2, md5: 1)\n"
                       "- Top sources:\n"
                       "  - Feed A (2)\n"
                       "  - (unknown) (1)\n"
                       "\n## Highlights\n"
                       "- Top MITRE techniques:\n"
                       "  - T1566 \u2013 Phishing (2)\n"
                       "  - T1059 (1)\n"
                       "{tags}"
                       "\n## Trends\n"
                       "- Items/day: {day2} ({per_day2}), {day1} ({per_day1})\n\n"
                       "- IOCs/day: {day2} (3), {day1} (3)\n\n"
                       "\n## Coverage\n"
                       "- Items with summaries: 33.3%\n"
                       "- Items yielding IOCs: 66.7%\n"
                       "\n## Notables\n"
                       "- [Alpha](https://a/1) \u2014 Feed A (conf: High) [id:1]\n"
                       "- [Beta](https://a/2) \u2014 Feed A (conf: Low) [id:2]\n"
                       "- Gamma \u2014  (conf: ) [id:3]\n",
                       fmt::arg("tags", tags), fmt::arg("day1", day(24h)), fmt::arg("day2", day(48h)),
                       fmt::arg("per_day1", 1), fmt::arg("per_day2", 2));
  return f;
}

// The title line of a report built at `now`.
inline std::string weekly_title(time::TimePoint now) {
  const auto day = [](time::TimePoint t) { return date::format("%Y-%m-%d", date::floor<date::days>(t)); };
  return fmt::format("# Weekly Report (UTC) \u2014 {} \u2192 {}\n", day(now - std::chrono::seconds(604800)), day(now));
}

} // namespace cti::test
