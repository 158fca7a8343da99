#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observables/behavior_tables.hpp"
#include "observables/observables.hpp"

// Sigma-style behaviours: what the text of one item says an attacker's tooling does on a
// Windows host, as the material for a Sigma rule.
namespace cti::observables {

struct Behavior {
  std::string behavior_type;      // verb "_" object, and "_" tactic when there is one
  std::string logsource_product;  // "windows"
  std::string logsource_category; // by object family
  std::vector<std::string> sigma_fields;
  std::vector<std::string> attack_tags;        // sorted by bytes, no duplicates
  std::string evidence;                        // the unit of text, at most 900 characters and "..."
  std::vector<std::string> source_observables; // "kind=value", then "artifact=..." entries
  std::vector<std::string> command_lines;
  std::vector<std::string> artifacts;
  float confidence = 0.0F; // score / 100, held between 0.45 and 0.95
  std::int32_t score = 0;  // 45 to 100

  bool operator==(const Behavior&) const = default;
};

// The behaviours of `text`, whose host observables are `observables`, in order of first
// appearance, near-duplicates merged. Never fails; an empty text gives an empty list.
std::vector<Behavior> derive_behaviors(std::string_view text, const std::vector<Observable>& observables);

// `text` with no-break spaces as blanks, curly quotes as straight ones, and every run of
// white space turned into one blank, none left at either end.
std::string normalize_unit_text(std::string_view text);
// Appends normalize_unit_text(`text`) to `out`.
void append_normalized(std::string& out, std::string_view text);

// The family of `table` with the most distinct terms in the lower-cased `text`; ties go to the
// larger byte sum of those terms, then to the earlier family. Nothing when no term is found.
std::optional<std::string_view> best_family(std::string_view text, const FamilyTable& table);

// True when `text` reads as a command line: it names a tool (".exe " or a known command at
// its start), carries a switch, path or URL, and does not read as prose.
bool looks_like_command_line(std::string_view text);

} // namespace cti::observables
