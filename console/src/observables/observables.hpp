#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Host observables: what a detection engineer can hunt for on a Windows host, found in the
// text of one item.
namespace cti::observables {

// One find: its kind word ("process", "command_line", "registry_path", "scheduled_task",
// "service_name", "dll" or "cloud_service"), the value, the text that shows it (at most 320
// characters and "...") and a confidence fixed by kind and source.
struct Observable {
  std::string kind;
  std::string value;
  std::string evidence;
  float confidence = 0.0F;

  bool operator==(const Observable&) const = default;
};

// The observables of `text` in order of discovery: known programs, command lines (from the
// command patterns, then from whole lines), registry paths, scheduled tasks, services, DLLs
// and cloud services used for staging. No two share a kind and a value (ignoring case); the
// first find wins. Never fails; an empty text gives an empty list.
std::vector<Observable> extract_observables(std::string_view text);

// Appends an observable of `kind` with `value` trimmed to `list`, unless the trimmed value is
// shorter than 3 or longer than 260 bytes, or `keys` already holds its key (kind and value
// lower-cased, joined by ":"). The evidence is trimmed and cut to 320 characters and "...".
void add_observable(std::vector<Observable>& list, std::unordered_set<std::string>& keys, std::string_view kind,
                    std::string_view value, float confidence, std::string_view evidence);

} // namespace cti::observables
