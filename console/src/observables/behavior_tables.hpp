#pragma once

#include <optional>
#include <string_view>
#include <vector>

// The vocabulary of behaviours: families of action verbs, host objects and ATT&CK tactics,
// and what each object family means for a Sigma rule.
namespace cti::observables {

// A family name and the terms that reveal it (found anywhere in the lower-cased text).
struct Family {
  std::string_view name;
  std::vector<std::string_view> terms;
};
using FamilyTable = std::vector<Family>;

const FamilyTable& verb_families();
const FamilyTable& object_families();
// The tactic families; `tactic_tag` gives the ATT&CK tag of each.
const FamilyTable& tactic_families();
std::string_view tactic_tag(std::string_view tactic);

// The ATT&CK technique tag of an object family acted on by a verb family, if any.
std::optional<std::string_view> technique_tag(std::string_view object, std::string_view verb);

// The Sigma log source category of an object family and the fields a rule for it matches on.
struct LogSource {
  std::string_view category;
  std::vector<std::string_view> fields;
};
const LogSource& log_source(std::string_view object);

// Terms that make a text specific to a host (programs, registry hives, WMI, ...).
const std::vector<std::string_view>& specific_markers();
// Phrases of general advice or hedged reporting.
const std::vector<std::string_view>& generic_phrases();

} // namespace cti::observables
