#pragma once

#include <vector>

#include "ref_intel_ui/actor_model.hpp"

namespace cti::gui {
struct TiApp;
}

// The Actors tab: the filterable actor list at the left, the chosen actor's detail at the right.
namespace cti::ref_intel_ui {

// "Threat Actors" as a heading and "Offline actor intelligence" beside it.
void draw_actors_header();

// The two equal columns of the tab: the list (320 points wide) and the framed detail.
void draw_actors_tab(gui::TiApp& app);

// The Filter row and one framed row per matching actor; a click on a name loads its detail.
void draw_actor_list(gui::TiApp& app);

// The chosen actor's detail, or the placeholder while none is loaded.
void draw_actor_detail(gui::TiApp& app);

// The wrapping row of fact chips of `actor`.
void draw_actor_facts(const gui::ActorRow& actor);

// The technique grid, most prevalent first; a technique id opens its ATT&CK page.
void draw_actor_techniques_table(const std::vector<gui::ActorTechniqueRow>& techniques, const gui::TiApp& app);

} // namespace cti::ref_intel_ui
