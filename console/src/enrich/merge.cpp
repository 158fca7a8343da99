#include "enrich/merge.hpp"

#include <algorithm>

namespace cti::enrich {

namespace {

template <class T> void take_if_unset(std::optional<T>& merged, const std::optional<T>& offered) {
  if (!merged) {
    merged = offered;
  }
}

std::string join_tags(const std::vector<std::string>& tags) {
  std::string joined;
  for (const std::string& tag : tags) {
    if (!joined.empty()) {
      joined += ',';
    }
    joined += tag;
  }
  return joined;
}

} // namespace

EnrichResult merge_outcomes(const std::vector<EnrichOutcome>& outcomes) {
  EnrichResult merged;
  for (std::size_t position = 0; position < outcomes.size(); ++position) {
    if (!outcomes[position]) {
      continue;
    }
    const EnrichResult& r = *outcomes[position];
    if (position == 0) {
      merged.vt_score = r.vt_score;
      merged.vt_hits = r.vt_hits;
      merged.first_seen = r.first_seen;
    } else if (!merged.urlhaus_first_seen) {
      merged.urlhaus_first_seen = r.urlhaus_first_seen ? r.urlhaus_first_seen : r.first_seen;
    }
    take_if_unset(merged.url_count, r.url_count);
    take_if_unset(merged.urlhaus_status, r.urlhaus_status);
    take_if_unset(merged.tags, r.tags);
    take_if_unset(merged.urlhaus_reference, r.urlhaus_reference);
  }
  return merged;
}

void merge_first_seen(EnrichResult& merged) {
  if (!merged.urlhaus_first_seen) {
    return;
  }
  // std::string compares bytes as unsigned char, and a prefix is the smaller.
  if (!merged.first_seen || *merged.urlhaus_first_seen < *merged.first_seen) {
    merged.first_seen = merged.urlhaus_first_seen;
  }
}

std::optional<EnrichmentRow> row_to_write(const std::vector<EnrichOutcome>& outcomes) {
  EnrichResult merged = merge_outcomes(outcomes);
  merge_first_seen(merged);
  if (merged.vt_score || merged.vt_hits || merged.first_seen) {
    EnrichmentRow row{merged.vt_score, merged.vt_hits, merged.first_seen, std::nullopt, std::nullopt};
    if (merged.urlhaus_first_seen || merged.urlhaus_status || merged.url_count || merged.urlhaus_reference) {
      row.urlhaus_hit = 1;
    }
    if (merged.tags) {
      row.urlhaus_tags = join_tags(*merged.tags);
    }
    return row;
  }
  // Nothing to write: an indicator that no service knows is marked looked up, so that it does
  // not take a candidate's place in every later run; one whose lookup failed stays a candidate.
  if (std::all_of(outcomes.begin(), outcomes.end(), [](const EnrichOutcome& o) { return settles(o); })) {
    return EnrichmentRow{};
  }
  return std::nullopt;
}

} // namespace cti::enrich
