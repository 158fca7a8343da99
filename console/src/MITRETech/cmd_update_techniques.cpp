#include "MITRETech/commands.hpp"
#include "MITRETech/technique_map.hpp"

namespace cti::mitretech {

namespace {

// Leaves out the first and last five sentences of a long article, where navigation, bylines
// and related-story teasers sit.
constexpr SentenceWindow k_article_window{5, 5};

} // namespace

Result<std::uint64_t> run_update_techniques(core::Context& ctx, const core::UpdateTechniquesArgs& args) {
  TRY_ASSIGN(const std::size_t inserted, map_item_techniques(*ctx.db, args.id, k_article_window, "attack_map.yaml"));
  return static_cast<std::uint64_t>(inserted);
}

} // namespace cti::mitretech
