#pragma once

#include <array>
#include <span>
#include <string_view>

namespace cti::attack_flow {

// One kill-chain stage: its node kind, the title shown for it, its fixed confidence and the
// lower-case keywords whose presence in a text puts the stage in the flow, in search order.
struct AttackStage {
  std::string_view key;
  std::string_view title;
  float confidence;
  std::span<const std::string_view> keywords;
};

// The eleven stages in flow order.
std::span<const AttackStage> stages();

// The form in which `keyword` (looked up in lower case) enters a node: "rar" shows as "RAR
// archive", "c&c" as "C2"; a keyword without a listed form shows as written.
std::string_view display_form(std::string_view keyword);

// True when the lower-case form of `term` is one of the generic words ("c2", "email",
// "payload", ...) that stay out of a node's title and detail.
bool is_weak_term(std::string_view term);

} // namespace cti::attack_flow
