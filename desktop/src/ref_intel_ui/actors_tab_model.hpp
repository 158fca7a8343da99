#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ref_intel_ui/actor_model.hpp"

namespace cti::ref_intel_ui {

// The key the actor list is filtered by: the Filter text trimmed of white space and fully
// lower-cased.
std::string actor_filter_key(std::string_view filter);

// True when `key` is empty or is part of the lower-cased name, short name, origin country or
// motivation of `row` (an absent field counts as empty).
bool actor_matches_filter(const ActorRow& row, std::string_view key);

// The rows of `rows` that the Filter text `filter` lets through, in list order.
std::vector<const ActorRow*> matching_actors(const std::vector<ActorRow>& rows, std::string_view filter);

// The name an actor is listed under: "Name (short)" when it has a short name, even an empty
// one, else the name alone.
std::string actor_list_label(const ActorRow& row);

// The fact chips of `actor`, each " Label: value " with the value trimmed, in the order Origin,
// Motivation, First seen, Last seen, Confidence; facts that are absent or blank are left out.
std::vector<std::string> actor_fact_chips(const ActorRow& actor);

// A copy of `techniques` ordered by prevalence, descending byte by byte (absent counts as
// empty, so it comes last); techniques of equal prevalence keep their order.
std::vector<ActorTechniqueRow> techniques_by_prevalence(const std::vector<ActorTechniqueRow>& techniques);

// Widths in points of the technique grid's columns: ID, Technique, Tactic, Prevalence, Confidence.
using TechniqueGridWidths = std::array<float, 5>;

// The content widths of the technique grid's columns in `room` points, from the width of each
// column's header and of its widest cell: ID, Prevalence and Confidence take their widest text,
// the header included. Technique and Tactic take theirs too when the room holds them, else
// share what is left in proportion to them, their texts wrapping, each keeping at least its
// header's width even where the grid then needs more than `room`.
TechniqueGridWidths technique_grid_widths(float room, const TechniqueGridWidths& header,
                                          const TechniqueGridWidths& widest);

// True when `confidence` is exactly "high" in any ASCII case.
bool is_high_confidence(const std::optional<std::string>& confidence);

// The technique's page on the ATT&CK website: T1059.001 gives
// "https://attack.mitre.org/techniques/T1059/001/".
std::string technique_page_url(std::string_view technique_id);

// A table cell: the value, or "-" when it is absent.
std::string_view cell_text(const std::optional<std::string>& value);

// Selects actor `id` and reads its detail from the database at `db_path` off the frame loop, a
// detail read still in flight dropped. When it comes, while `id` is still selected, `actors` takes
// the detail, or "Actor not found", or "Failed to load actor detail: " and the error in `error`;
// the selection stays on `id`. The job's thread is started through `start`.
void load_actor_detail(ActorsState& actors, const std::filesystem::path& db_path, std::int64_t id,
                       const gui::ThreadStarter& start = gui::start_detached_thread);

} // namespace cti::ref_intel_ui
