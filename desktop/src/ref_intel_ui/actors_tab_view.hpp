#pragma once

#include <vector>

#include "ref_intel_ui/actor_model.hpp"
#include "ref_intel_ui/actors_tab_model.hpp"

namespace cti::gui {
struct Shell;
struct ThemePalette;
} // namespace cti::gui

// The Actors tab: the filterable actor list at the left, the chosen actor's detail at the right.
namespace cti::ref_intel_ui {

// "Threat Actors" as a heading and "Offline actor intelligence" beside it.
void draw_actors_header();

// The two equal columns of the tab: the list (320 points wide) and the framed detail, in the
// shell's theme; a detail is read from the shell's database off the frame loop.
void draw_actors_tab(ActorsState& actors, gui::Shell& shell);

// The Filter row and one framed row per matching actor; a click on a name loads its detail.
void draw_actor_list(ActorsState& actors, gui::Shell& shell);

// The chosen actor's detail, a spinner while it is read, or the placeholder while none is loaded.
void draw_actor_detail(const ActorsState& actors, const gui::ThemePalette& palette);

// The wrapping row of fact chips of `actor`.
void draw_actor_facts(const ActorRow& actor);

// The technique grid as laid out for a given width: its rows, most prevalent first, the
// widths of its columns and the height it takes.
struct TechniqueGrid {
  std::vector<ActorTechniqueRow> rows;
  TechniqueGridWidths widths{};
  float width = 0;
  float height = 0;
};

// The grid of `techniques` for an area `width` points wide. Every column is at least as wide as
// its header; long technique names and tactics wrap.
TechniqueGrid technique_grid(const std::vector<ActorTechniqueRow>& techniques, float width);

// The technique grid; a technique id opens its ATT&CK page.
void draw_actor_techniques_table(const TechniqueGrid& grid, const gui::ThemePalette& palette);

} // namespace cti::ref_intel_ui
