#include "MITRETech/commands.hpp"
#include "MITRETech/technique_map.hpp"
#include "paths/paths.hpp"

namespace cti::mitretech {

namespace {

// Leaves out the first and last five sentences of a long article, where navigation, bylines
// and related-story teasers sit.
constexpr SentenceWindow k_article_window{5, 5};

} // namespace

Result<std::uint64_t> run_update_techniques(core::Context& ctx, const core::UpdateTechniquesArgs& args) {
  // The parsed map is kept beside the start-up's note on it: reading it back is far quicker than
  // parsing it again for every item a job maps.
  const auto cache = paths::user_dir("XDG_CACHE_HOME", ".cache");
  TRY_ASSIGN(const std::size_t inserted,
             map_item_techniques(*ctx.db, args.id, k_article_window, "attack_map.yaml",
                                 cache ? std::optional(*cache / "attack_map_rules") : std::nullopt));
  return static_cast<std::uint64_t>(inserted);
}

} // namespace cti::mitretech
