/*
 * Tests the pure step that folds one candidate's per-provider outcomes into a result and then into
 * the row to store. merge_first_seen picks the earlier first_seen text and merge_outcomes takes
 * each field from the earliest position that gives it. row_to_write decides between a row and no
 * row at all. The helpers vt, urlhaus and skip build outcomes shaped like each provider's answer,
 * so each case reads as a pair of answers.
 */
#include <gtest/gtest.h>

#include "enrich/merge.hpp"

namespace cti::enrich {
namespace {

EnrichOutcome vt(std::optional<std::int32_t> hits, std::optional<std::string> first_seen = std::nullopt) {
  EnrichResult r;
  r.vt_hits = hits;
  // Five points per hit, capped at 100: 5 hits give 25, and 21 hits give 105, which is capped to
  // 100.
  r.vt_score = hits ? std::optional<std::int32_t>(std::min(*hits * 5, 100)) : std::nullopt;
  r.first_seen = std::move(first_seen);
  return r;
}

EnrichOutcome urlhaus(std::optional<std::string> first_seen,
                      std::optional<std::vector<std::string>> tags = std::nullopt,
                      std::optional<std::string> status = std::nullopt) {
  EnrichResult r;
  r.urlhaus_first_seen = std::move(first_seen);
  r.tags = std::move(tags);
  r.urlhaus_status = std::move(status);
  return r;
}

EnrichOutcome skip(SkipReason reason) { return tl::unexpected(EnrichError::skipped(reason)); }

TEST(MergeFirstSeen, TakesTheByteWiseSmallerText) {
  struct Case {
    std::optional<std::string> vt;
    std::optional<std::string> urlhaus;
    std::optional<std::string> merged;
  };
  const Case cases[] = {
      {"2023-11-14T22:13:20+00:00", "2023-05-01 10:00:00 UTC", "2023-05-01 10:00:00 UTC"},
      {"2019-01-01T00:00:00+00:00", "2023-05-01 10:00:00 UTC", "2019-01-01T00:00:00+00:00"},
      {"2023-05-01T", "2023-05-01", "2023-05-01"}, // a prefix is the smaller
      {std::nullopt, "2023-05-01", "2023-05-01"},
      {"2023-05-01", std::nullopt, "2023-05-01"},
      {"\xc3\xa9", "z", "z"}, // bytes compare unsigned
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EnrichResult merged;
    merged.first_seen = c.vt;
    merged.urlhaus_first_seen = c.urlhaus;
    // Only first_seen is rewritten. In the first case the two texts first differ at the sixth
    // character, '1' against '0', so the URLhaus date wins even though the formats differ.
    merge_first_seen(merged);
    EXPECT_EQ(merged.first_seen, c.merged);
    EXPECT_EQ(merged.urlhaus_first_seen, c.urlhaus);
  }
}

TEST(MergeOutcomes, FirstProviderGivingAFieldWins) {
  EnrichResult first;
  first.vt_hits = 3;
  first.tags = std::vector<std::string>{"a"};
  EnrichResult second;
  second.vt_hits = 9;
  second.first_seen = "2020";
  second.tags = std::vector<std::string>{"b"};
  second.url_count = 4;
  const EnrichResult merged = merge_outcomes({first, second});
  EXPECT_EQ(merged.vt_hits, 3);                 // only position 0 gives verdicts
  EXPECT_EQ(merged.first_seen, std::nullopt);   // ... and the VirusTotal date
  EXPECT_EQ(merged.urlhaus_first_seen, "2020"); // a later position's first_seen stands in
  EXPECT_EQ(merged.tags, std::vector<std::string>{"a"});
  // The first result left url_count empty, so it comes from the second.
  EXPECT_EQ(merged.url_count, 4U);
}

TEST(RowToWrite, MergesAndGatesTheRow) {
  const auto failed = EnrichOutcome(tl::unexpected(EnrichError::http("boom")));
  struct Case {
    const char* name;
    std::vector<EnrichOutcome> outcomes;
    std::optional<EnrichmentRow> row;
  };
  const std::vector<std::string> elf_mirai{"elf", "mirai"};
  // Row fields in order are vt_score, vt_hits, first_seen, urlhaus hit and tags. std::nullopt
  // means nothing is written, which leaves the value a candidate for a later run. EnrichmentRow{}
  // writes a row of nulls. A rate limit, a refusal, an empty answer or a failed lookup give no
  // row, while not_found, no_key and type_not_served still count as answers.
  const Case cases[] = {
      {"both know it",
       {vt(5, "2023-11-14T22:13:20+00:00"), urlhaus("2023-05-01 10:00:00 UTC", elf_mirai)},
       EnrichmentRow{25, 5, "2023-05-01 10:00:00 UTC", 1, "elf,mirai"}},
      {"verdicts only, URLhaus failed",
       {vt(21), failed},
       EnrichmentRow{100, 21, std::nullopt, std::nullopt, std::nullopt}},
      {"empty tag list", {vt(0), urlhaus(std::nullopt, std::vector<std::string>{})}, EnrichmentRow{0, 0, {}, {}, ""}},
      {"URLhaus date only",
       {skip(SkipReason::type_not_served), urlhaus("2024-01-02", elf_mirai, "online")},
       EnrichmentRow{{}, {}, "2024-01-02", 1, "elf,mirai"}},
      {"tags without a date or verdict: nothing found",
       {skip(SkipReason::no_key), urlhaus(std::nullopt, elf_mirai, "online")},
       EnrichmentRow{}},
      {"VirusTotal 404, URLhaus has no such type", {skip(SkipReason::not_found), EnrichResult{}}, EnrichmentRow{}},
      {"no key, empty answer", {skip(SkipReason::no_key), EnrichResult{}}, EnrichmentRow{}},
      {"VirusTotal busy", {skip(SkipReason::rate_limited), EnrichResult{}}, std::nullopt},
      {"URLhaus refused", {skip(SkipReason::not_found), skip(SkipReason::refused)}, std::nullopt},
      {"URLhaus sent a page", {skip(SkipReason::not_found), skip(SkipReason::empty_answer)}, std::nullopt},
      {"a lookup failed", {skip(SkipReason::not_found), failed}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case compares the whole optional row, so both presence and every field are checked.
    EXPECT_EQ(row_to_write(c.outcomes), c.row) << c.name;
  }
}

} // namespace
} // namespace cti::enrich
