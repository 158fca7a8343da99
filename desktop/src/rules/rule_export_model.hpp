#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "gui/job_slot.hpp"
#include "util/time.hpp"

namespace cti::gui {
struct Shell;
}

namespace cti::rules {

// The rule export in flight, one at a time; its note names the rule kind.
struct RuleExportState {
  gui::JobSlot<gui::JobResult> job;

  std::array<gui::AnyJobSlot*, 1> jobs() { return {&job}; }
};

// The detection-rule kinds that can be exported, in the menu's order.
enum class RuleKind { yara, sigma, snort };

// The longest file stem a rule name gives: with a de-duplication suffix and the extension the
// file name stays well below the 255 bytes file systems allow.
inline constexpr std::size_t k_max_stem_bytes = 200;

// Sanitises a rule name into a file stem: every character other than an ASCII letter, digit,
// "-", "." or "_" becomes one "_", and the result is cut to its first 200 bytes. A name that
// leaves nothing but "_" (or nothing at all) gives `fallback`.
std::string sanitize_rule_name(std::string_view name, std::string_view fallback);

// Wraps a failed file write under "write " and the file's path; a success passes unchanged.
Result<void> write_context(Result<void> written, const std::filesystem::path& path);

// What the YARA bundle takes of the stored rule `content`, given the rule definitions already in
// the bundle (`written`, by their text, header and name included): `content` without those and
// the white space after each. The others join `written`. A stored rule carries the rules it
// names, which are stored on their own too; the bundle defines each of them once. A rule of the
// same name with another text stays, and the bundle then does not compile, as before.
std::string yara_bundle_entry(std::string_view content, std::set<std::string, std::less<>>& written);

// Writes every stored rule of `kind` (by item, then by row id) into `folder`: one file per rule
// in the kind's subfolder, named by its sanitised, de-duplicated name, and the kind's bundle of
// all of them (each YARA rule definition once: yara_bundle_entry). Returns the bundle's path. A
// failure part-way leaves the files written so far.
Result<std::filesystem::path> bundle_rules(db::Db& db, const std::filesystem::path& folder, RuleKind kind);

// The number of entries in the kind's subfolder of `folder` whose extension is one of the kind's
// rule-file extensions; 0 when the subfolder cannot be listed.
std::size_t count_rule_files(const std::filesystem::path& folder, RuleKind kind);

// The export folder of an export started at `now`: "exports/<kind>_<UTC %Y%m%d_%H%M%S>".
std::filesystem::path rule_export_folder(RuleKind kind, time::TimePoint now);

// One export of `kind` from the database file at `db_path` into `folder`, on a connection of its
// own that never creates the file; `open_folder` is given the folder after a successful bundle. Returns the status
// text: "✔ YARA export completed (N rules) : <folder>" or "YARA export failed: " and the failure.
std::string run_rule_export(const std::filesystem::path& db_path, RuleKind kind, const std::filesystem::path& folder,
                            const std::function<void(const std::filesystem::path&)>& open_folder);

// The menu's action: starts run_rule_export of `kind` from the shell's database into a new folder
// under the working folder on a job thread; nothing while a rule export runs. Once its outcome
// has come, the folder of a finished bundle is opened and the status text goes to the message
// line of the tab it was started on (show_export_outcome).
void export_rules(RuleExportState& state, gui::Shell& shell, RuleKind kind);

// The menu entry's text: "YARA", "SIGMA" or "SNORT".
std::string_view rule_kind_label(RuleKind kind);

} // namespace cti::rules
