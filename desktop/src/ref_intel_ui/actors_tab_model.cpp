/*
 * Helpers that shape actor data for the Actors tab: the filter key and match, list labels, fact
 * chips, technique ordering, technique grid column widths, technique page links and cell texts.
 * load_actor_detail is the one that changes state: it selects an actor at once, runs its detail
 * read on a job, and applies the outcome only while that actor is still selected.
 */
#include "ref_intel_ui/actors_tab_model.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "gui/database.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::ref_intel_ui {

namespace {

constexpr std::string_view k_attack_site = "https://attack.mitre.org";

// An absent field never matches; an empty key is already accepted by actor_matches_filter before
// this is reached.
bool lower_contains(const std::optional<std::string>& field, std::string_view key) {
  return field && text::to_lower(*field).find(key) != std::string::npos;
}

} // namespace

// matching_actors builds the key once per pass; it is lower-cased so that it compares with the
// lower-cased fields.
std::string actor_filter_key(std::string_view filter) { return text::to_lower(text::trim(filter)); }

bool actor_matches_filter(const ActorRow& row, std::string_view key) {
  if (key.empty()) {
    return true;
  }
  return text::to_lower(row.canonical_name).find(key) != std::string::npos || lower_contains(row.short_name, key) ||
         lower_contains(row.origin_country, key) || lower_contains(row.motivation, key);
}

// The pointers point into `rows` and stay valid only while that vector is left unchanged.
std::vector<const ActorRow*> matching_actors(const std::vector<ActorRow>& rows, std::string_view filter) {
  const std::string key = actor_filter_key(filter);
  std::vector<const ActorRow*> out;
  for (const ActorRow& row : rows) {
    if (actor_matches_filter(row, key)) {
      out.push_back(&row);
    }
  }
  return out;
}

std::string actor_list_label(const ActorRow& row) {
  if (row.short_name) {
    return fmt::format("{} ({})", row.canonical_name, *row.short_name);
  }
  return row.canonical_name;
}

std::vector<std::string> actor_fact_chips(const ActorRow& actor) {
  // Pointers to the fields, so the facts are not copied before they are checked.
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 5> facts{{
      {"Origin", &actor.origin_country},
      {"Motivation", &actor.motivation},
      {"First seen", &actor.first_seen},
      {"Last seen", &actor.last_seen},
      {"Confidence", &actor.confidence},
  }};
  std::vector<std::string> chips;
  for (const auto& [label, value] : facts) {
    if (*value && !text::is_blank(**value)) {
      // An Origin of "  north " gives the chip " Origin: north ".
      chips.push_back(fmt::format(" {}: {} ", label, text::trim(**value)));
    }
  }
  return chips;
}

std::vector<ActorTechniqueRow> techniques_by_prevalence(const std::vector<ActorTechniqueRow>& techniques) {
  std::vector<ActorTechniqueRow> sorted = techniques;
  // The order is by bytes, not by meaning: "medium", "low", "high", then absent, since 'm' > 'l' >
  // 'h' and empty sorts below all. stable_sort keeps the given order among equal values.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ActorTechniqueRow& a, const ActorTechniqueRow& b) {
    // std::string_view compares bytes as unsigned values.
    return std::string_view(a.prevalence.value_or("")) > std::string_view(b.prevalence.value_or(""));
  });
  return sorted;
}

TechniqueGridWidths technique_grid_widths(float room, const TechniqueGridWidths& header,
                                          const TechniqueGridWidths& widest) {
  TechniqueGridWidths widths{};
  for (std::size_t i = 0; i < widths.size(); ++i) {
    widths[i] = std::max(header[i], widest[i]);
  }
  // For example room 500, widths {60, 300, 200, 70, 70} give left 300 and wanted 500, so the two
  // text columns must share 300.
  const float left = room - widths[0] - widths[3] - widths[4];
  const float wanted = widths[1] + widths[2];
  if (wanted <= left) {
    return widths;
  }
  // Continuing the example: share 300 × 300 / 500 = 180; with headers 80 and 50 it is clamped to
  // [80, 250], giving Technique 180 and Tactic max(50, 120) = 120, which totals 500.
  const float share = left * widths[1] / wanted;
  // The upper bound is raised to at least the lower one, because std::clamp needs lo ≤ hi; when
  // left is too small, both columns fall back to their headers and the total exceeds `room`.
  widths[1] = std::clamp(share, header[1], std::max(header[1], left - header[2]));
  widths[2] = std::max(header[2], left - widths[1]);
  return widths;
}

bool is_high_confidence(const std::optional<std::string>& confidence) {
  return confidence && text::iequals_ascii(*confidence, "high");
}

std::string technique_page_url(std::string_view technique_id) {
  // T1059.001 becomes T1059/001 in the path.
  return fmt::format("{}/techniques/{}/", k_attack_site, text::replace_all(technique_id, ".", "/"));
}

// The view points into `value`, so it must not outlive the optional it was taken from.
std::string_view cell_text(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view("-");
}

void load_actor_detail(ActorsState& actors, const std::filesystem::path& db_path, std::int64_t id,
                       const gui::ThreadStarter& start) {
  // The selection changes before the read starts, so a list refresh that completes meanwhile sees
  // a different selected_id or a running detail_read and leaves the detail alone.
  actors.selected_id = id;
  actors.detail_read.start(
      [db_path, id]() -> DetailRead {
        TRY_ASSIGN(auto db, gui::open_database(db_path));
        return query_actor_detail(db, id);
      },
      [&actors, id](gui::Polled<DetailRead> outcome) {
        // An outcome for an actor that is no longer selected is dropped without touching the error
        // line.
        if (actors.selected_id != id) {
          return;
        }
        auto* read = std::get_if<DetailRead>(&outcome);
        if (read == nullptr) {
          actors.detail.reset();
          actors.error = "Actor detail read worker disconnected";
        } else if (!*read) {
          actors.detail.reset();
          actors.error = "Failed to load actor detail: " + read->error().message;
        } else if (!**read) {
          actors.detail.reset();
          actors.error = "Actor not found";
        } else {
          actors.detail = std::move(***read);
          actors.error.reset();
        }
      },
      start);
}

} // namespace cti::ref_intel_ui
