/*
 * Exports the database's YARA, SIGMA or SNORT artifacts as one file per rule under a kind
 * subfolder, plus a single bundle file beside that subfolder. A per-kind KindSpec supplies every
 * label, query, name, extension and separator. export_rules starts run_rule_export as a job on a
 * timestamped folder. run_rule_export opens the database, calls bundle_rules, counts the written
 * files and builds the status line. Rule names become file stems through sanitize_rule_name and
 * unique_stem, and YARA bundle entries drop definitions already bundled.
 */
#include "rules/rule_export_model.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <date/date.h>
#include <fmt/format.h>

#include "gui/database.hpp"
#include "gui/export_job.hpp"
#include "gui/files.hpp"
#include "gui/shell.hpp"
#include "text/utf8.hpp"
#include "util/file.hpp"
#include "yara/code.hpp"

namespace cti::rules {

namespace {

// What sets the exports of the kinds apart.
struct KindSpec {
  std::string_view label;
  std::string_view select; // the kind's rows, in bundle order
  std::string_view subfolder;
  std::string_view extension;
  std::string_view unnamed_prefix; // followed by the number of rules written before
  std::string_view fallback_stem;
  std::string_view bundle_file;
  std::string_view entry_prefix;
  std::string_view entry_suffix;
  std::array<std::string_view, 2> counted_extensions; // unused slots are empty
};

constexpr std::string_view k_select_yara = R"sql(
  SELECT name, content FROM artifacts WHERE kind='yara' ORDER BY item_id ASC, id ASC
)sql";
constexpr std::string_view k_select_sigma = R"sql(
  SELECT name, content FROM artifacts WHERE kind='sigma' ORDER BY item_id ASC, id ASC
)sql";
constexpr std::string_view k_select_snort = R"sql(
  SELECT name, content FROM artifacts WHERE kind='snort' ORDER BY item_id ASC, id ASC
)sql";

// clang-format off
constexpr KindSpec k_yara{"YARA", k_select_yara, "yara", ".yar", "rule_", "yara_rule", "yara_bundle.yar",
                          "", "\n\n/* ---- next rule ---- */\n\n", {".yar", ""}};
// A SIGMA bundle is a stream of YAML documents, each opened by "---".
constexpr KindSpec k_sigma{"SIGMA", k_select_sigma, "sigma", ".yml", "sigma_rule_", "sigma_rule", "sigma_bundle.yml",
                           "---\n", "\n", {".yml", ".yaml"}};
constexpr KindSpec k_snort{"SNORT", k_select_snort, "snort", ".rules", "rule_", "snort_rule", "snort_bundle.rules",
                           "", "\n\n# ---- next rule ----\n\n", {".rules", ""}};
// clang-format on

const KindSpec& spec(RuleKind kind) {
  // snort, and any value outside the enum, falls through to the SNORT spec.
  switch (kind) {
  case RuleKind::yara:
    return k_yara;
  case RuleKind::sigma:
    return k_sigma;
  case RuleKind::snort:
    break;
  }
  return k_snort;
}

// Only ASCII letters, digits, '-', '.' and '_' survive in a file stem.
bool keeps(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// `base`, or base_1, base_2, ... when taken; the chosen stem is taken from then on.
std::string unique_stem(const std::string& base, std::set<std::string>& used) {
  std::string stem = base;
  // If used holds "a" and "a_1", base "a" tries "a", then "a_1", then takes "a_2".
  for (int n = 1; used.contains(stem); ++n) {
    stem = fmt::format("{}_{}", base, n);
  }
  used.insert(stem);
  return stem;
}

} // namespace

std::string_view rule_kind_label(RuleKind kind) { return spec(kind).label; }

std::string sanitize_rule_name(std::string_view name, std::string_view fallback) {
  std::string stem;
  for (std::size_t pos = 0; pos < name.size();) {
    // Each call consumes a whole UTF-8 sequence, or an invalid part of one, so a multi-byte
    // character becomes a single '_'. For example, "Évil rule" gives "_vil_rule".
    const char32_t c = text::decode_at(name, pos, text::Replacement::maximal_subpart);
    stem += keeps(c) ? static_cast<char>(c) : '_';
  }
  if (stem.find_first_not_of('_') == std::string::npos) {
    return std::string(fallback);
  }
  // Only ASCII is left, so a byte cut splits no character.
  if (stem.size() > k_max_stem_bytes) {
    stem.resize(k_max_stem_bytes);
  }
  return stem;
}

Result<void> write_context(Result<void> written, const std::filesystem::path& path) {
  // Prefixes any write error with the path it concerns.
  return std::move(written).map_error(context("write " + path.string()));
}

std::string yara_bundle_entry(std::string_view content, std::set<std::string, std::less<>>& written) {
  std::string entry;
  std::size_t kept_from = 0;
  // Definitions are compared by exact text against every entry bundled so far, through `written`.
  // The first occurrence is kept and recorded.
  for (const yara::RuleDefinition& rule : yara::rule_definitions(content)) {
    const std::string_view definition = rule.text(content);
    if (!written.contains(definition)) {
      written.emplace(definition);
      continue;
    }
    // A repeat is cut out together with the whitespace after it, and the entry resumes at the next
    // non-blank character. min caps the npos returned when only whitespace follows.
    entry.append(content.substr(kept_from, rule.start - kept_from));
    kept_from = std::min(content.find_first_not_of(" \t\n\r\f\v", rule.end), content.size());
  }
  // Without repeats, the entry is the whole content, unchanged.
  return entry.append(content.substr(kept_from));
}

Result<std::filesystem::path> bundle_rules(db::Db& db, const std::filesystem::path& folder, RuleKind kind) {
  const KindSpec& k = spec(kind);
  const std::filesystem::path rule_dir = folder / k.subfolder;
  TRY(gui::create_folders(rule_dir));
  TRY_ASSIGN(auto stmt, db.prepare(k.select));

  std::string bundle;
  std::set<std::string> used_rule_names;
  std::set<std::string, std::less<>> bundled_yara;
  // `written` counts the rows read before the current one, so the third row, if unnamed, is given
  // "rule_2" or "sigma_rule_2" before sanitizing.
  for (std::size_t written = 0;; ++written) {
    TRY_ASSIGN(const bool has_row, stmt.step());
    if (!has_row) {
      break;
    }
    TRY_ASSIGN(const std::optional<std::string> name, stmt.get_opt_text(0));
    TRY_ASSIGN(const std::string content, stmt.get_text(1));
    // Only a NULL name gets the numbered default; an empty name goes through sanitizing to the
    // kind's fallback stem.
    const std::string given = name ? *name : fmt::format("{}{}", k.unnamed_prefix, written);
    const std::string stem = unique_stem(sanitize_rule_name(given, k.fallback_stem), used_rule_names);
    const std::filesystem::path file = rule_dir / (stem + std::string(k.extension));
    // Each rule file is written before the bundle. The first failure ends the export and leaves
    // the files already written in place.
    TRY(write_context(file::write_file_atomic(file, content, std::nullopt, file::OsErrorText::with_code), file));
    bundle.append(k.entry_prefix)
        .append(kind == RuleKind::yara ? yara_bundle_entry(content, bundled_yara) : content)
        .append(k.entry_suffix);
  }

  // The bundle goes in the export folder itself, beside the kind subfolder, and is written even
  // when no rows matched.
  const std::filesystem::path bundle_path = folder / k.bundle_file;
  TRY(file::write_file_atomic(bundle_path, bundle, std::nullopt, file::OsErrorText::with_code));
  return bundle_path;
}

std::size_t count_rule_files(const std::filesystem::path& folder, RuleKind kind) {
  const KindSpec& k = spec(kind);
  std::error_code ec;
  // A missing or unreadable subfolder counts as zero, and an iteration error stops the count at
  // what was found so far.
  std::filesystem::directory_iterator it(folder / k.subfolder, ec);
  if (ec) {
    return 0;
  }
  std::size_t count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    const std::string extension = it->path().extension().string();
    // The empty-extension check keeps an empty unused slot from matching files that have no
    // extension.
    if (!extension.empty() && (extension == k.counted_extensions[0] || extension == k.counted_extensions[1])) {
      ++count;
    }
  }
  return count;
}

std::filesystem::path rule_export_folder(RuleKind kind, time::TimePoint now) {
  // Floored to whole seconds, the time becomes a YYYYMMDD_HHMMSS stamp after the subfolder name,
  // under the relative "exports" folder.
  const auto seconds = date::floor<std::chrono::seconds>(now);
  return std::filesystem::path("exports") /
         fmt::format("{}_{}", spec(kind).subfolder, date::format("%Y%m%d_%H%M%S", seconds));
}

std::string run_rule_export(const std::filesystem::path& db_path, RuleKind kind, const std::filesystem::path& folder,
                            const std::function<void(const std::filesystem::path&)>& open_folder) {
  const std::string_view label = spec(kind).label;
  auto db = gui::open_database(db_path);
  if (!db) {
    return fmt::format("{} export failed: DB open error: {}", label, db.error().message);
  }
  if (auto bundled = bundle_rules(*db, folder, kind); !bundled) {
    return fmt::format("{} export failed: {}", label, bundled.error().message);
  }
  // open_folder is called only after the bundle is written. The count comes from the files on
  // disk, not from the rows read.
  open_folder(folder);
  return fmt::format("\u2714 {} export completed ({} rules) : {}", label, count_rule_files(folder, kind),
                     folder.string());
}

void export_rules(RuleExportState& state, gui::Shell& shell, RuleKind kind) {
  // A call while an export runs does nothing.
  if (state.job.running()) {
    return;
  }
  state.job.note = fmt::format("Exporting {} rules…", rule_kind_label(kind));
  // The folder is fixed before the job starts, so the worker and the completion handler see the
  // same path.
  const std::filesystem::path folder = rule_export_folder(kind, time::now());
  state.job.start(
      [path = shell.db_path, kind, folder] {
        bool bundled = false;
        // The callback here only records that bundling succeeded, which decides success or
        // failure; the status text is the same either way.
        std::string status = run_rule_export(path, kind, folder, [&](const std::filesystem::path&) { bundled = true; });
        return bundled ? gui::JobResult::success(std::move(status)) : gui::JobResult::failure(std::move(status));
      },
      [&shell, tab = shell.tab, folder](gui::Polled<gui::JobResult> outcome) {
        // Whether the file manager opens never changes the outcome.
        gui::show_export_outcome(shell, tab, folder, std::move(outcome));
      });
}

} // namespace cti::rules
