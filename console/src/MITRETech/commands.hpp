#pragma once

#include <cstdint>

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

namespace cti::mitretech {

// update-techniques: maps the stored item `args.id` to ATT&CK techniques with attack_map.yaml on
// the command connection `*ctx.db`; gives the number of techniques added (the dispatcher prints it).
Result<std::uint64_t> run_update_techniques(core::Context& ctx, const core::UpdateTechniquesArgs& args);

} // namespace cti::mitretech
