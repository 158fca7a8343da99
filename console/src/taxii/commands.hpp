#pragma once

#include <optional>
#include <string>

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

// The TAXII server command.
namespace cti::taxii {

// The bearer key the server requires: `--api-key` when given (even empty), else `from_env`
// (CORVANE_TAXII_API_KEY, even empty), else none.
std::optional<std::string> taxii_api_key(const std::optional<std::string>& option,
                                         const std::optional<std::string>& from_env);

// Serves the database of `--db-path` (else CORVANE_TI_DB) over TAXII 2.1 on `--bind` until the
// process is stopped; on SIGTERM it lets the answers under way finish and returns without error.
Result<void> run_taxii_serve(core::Context& ctx, const core::TaxiiServeArgs& args);

} // namespace cti::taxii
