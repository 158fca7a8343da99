/*
 * Extracts host observables from one text in a fixed sequence of passes run by a single-use
 * Finder. Program names and cloud-service needles are found together by one term matcher over the
 * lower-cased text. Regular-expression captures and whole lines are then tested for command lines,
 * registry paths, scheduled tasks, services and DLLs. Every find goes through add_observable,
 * whose key set drops a repeat of a kind and value regardless of case, so the order of the passes
 * decides which source, confidence and evidence a duplicate keeps. Most finds take as evidence the
 * sentence the evidence finder gives, and are dropped when it gives none.
 */
#include "observables/observables.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "observables/evidence.hpp"
#include "observables/text_checks.hpp"
#include "text/regex.hpp"
#include "text/term_matcher.hpp"
#include "text/unicode.hpp"

namespace cti::observables {

namespace {

using text::Regex;

// Bounds in bytes on a trimmed value; add_observable drops a value outside 3..260.
constexpr std::size_t k_min_value = 3;
constexpr std::size_t k_max_value = 260;
constexpr std::size_t k_observable_evidence_chars = 320;
// Caps on the regex matches looked at per pattern. A match counts against the cap before any test
// runs, so rejected matches use it up too.
constexpr std::size_t k_pattern_matches = 20;
constexpr std::size_t k_dll_matches = 50;
// Trimmed lines outside 8..500 bytes are never tested as command lines.
constexpr std::size_t k_min_line = 8;
constexpr std::size_t k_max_line = 500;

// Confidences are fixed by kind and source. A pattern command scores above the same command found
// as a whole line, and because the patterns run first, the higher value is the one kept for an
// identical value.
constexpr float k_process_confidence = 0.90F;
constexpr float k_pattern_command_confidence = 0.92F;
constexpr float k_line_command_confidence = 0.90F;
constexpr float k_registry_confidence = 0.88F;
constexpr float k_task_confidence = 0.84F;
constexpr float k_service_confidence = 0.82F;
constexpr float k_dll_confidence = 0.78F;
constexpr float k_cloud_confidence = 0.88F;

// These are also the first terms of named_matcher, so named_[i] answers for k_programs[i]. The
// array's count fixes where the cloud-service flags begin.
constexpr std::array<std::string_view, 21> k_programs = {
    "powershell.exe", "pwsh.exe",      "cmd.exe",     "rundll32.exe",    "regsvr32.exe",
    "mshta.exe",      "wscript.exe",   "cscript.exe", "schtasks.exe",    "reg.exe",
    "certutil.exe",   "bitsadmin.exe", "curl.exe",    "wget.exe",        "wmic.exe",
    "psexec.exe",     "rclone.exe",    "anydesk.exe", "cloudflared.exe", "screenconnect.clientservice.exe",
    "ateragent.exe",
};

// needle is searched for in the lower-cased text, so it is written in lower case; name is the
// value stored.
struct CloudService {
  std::string_view needle;
  std::string_view name;
};

constexpr std::array<CloudService, 10> k_cloud_services = {{
    {"trycloudflare", "TryCloudflare"},
    {"cloudflare tunnel", "Cloudflare Tunnel"},
    {"arweave", "Arweave"},
    {"mega.nz", "MEGA"},
    {"wasabi", "Wasabi"},
    {"dropbox", "Dropbox"},
    {"onedrive", "OneDrive"},
    {"google drive", "Google Drive"},
    {"telegram", "Telegram"},
    {"discord", "Discord"},
}};

// A cloud service counts only when its sentence holds one of these as a substring. So "exfiltrat"
// covers both "exfiltrate" and "exfiltration", and "c2" also matches inside longer words.
constexpr std::array<std::string_view, 20> k_cloud_context = {
    "exfiltrat", "upload",   "download",
    "staged",    "hosted",   "retrieved",
    "retrieve",  "c2",       "command and control",
    "dead drop", "token",    "credential",
    "phishing",  "lure",     "tunnel",
    "beacon",    "callback", "payload",
    "drop",      "delivery",
};

// The two command tests: a tool condition (a substring or a prefix) and a marker condition.
struct CommandTest {
  std::string_view tool_substring;
  std::vector<std::string_view> tool_prefixes;
  std::vector<std::string_view> markers;

  // Example: "cmd /c whoami" passes through the "cmd " prefix and the " /" marker. "notepad.exe"
  // alone has the tool but no marker, so it fails. The caller must lower-case the text first, as
  // every listed tool and marker is lower case.
  bool passes(std::string_view lowered) const {
    const bool tool =
        lowered.find(tool_substring) != std::string_view::npos || starts_with_any_of(lowered, tool_prefixes);
    return tool && contains_any_of(lowered, markers);
  }
};

// Built once on first use and shared by every Finder.
const CommandTest& match_command_test() {
  static const CommandTest test{
      ".exe",
      {"powershell ", "cmd ", "reg ", "schtasks ", "rundll32 ", "regsvr32 "},
      {" -", " /", "\\", ".dll", ".ps1", "http", "tunnel", "copy ", "sync "},
  };
  return test;
}

// Stricter than the capture test: ".exe" must be followed by a blank, and URL markers need a
// scheme, so a line must show arguments after a program.
const CommandTest& line_command_test() {
  static const CommandTest test{
      ".exe ",
      {"powershell ", "cmd ", "wmic ", "schtasks ", "reg ", "sc ", "netsh ", "wevutil ", "rundll32 ", "regsvr32 "},
      {" /", " -", "\\", "http://", "https://"},
  };
  return test;
}

// "\b" before a letter: no word character right before.
std::string after_non_word(std::string_view body) { return std::string(text::k_no_word_before) + std::string(body); }

// Group 1 is the whole command from the tool name, and [^\r\n] keeps it on one line. Only the
// PowerShell pattern needs a flag such as -enc or -nop; the others need the tool and a verb, such
// as "/c" for cmd or "add" for reg.
const std::vector<Regex>& command_patterns() {
  static const std::vector<Regex> patterns = {
      Regex::fixed(
          "(?i)" +
          after_non_word(
              R"((powershell(?:\.exe)?\s+[^\r\n]{0,120}(?:-enc|-encodedcommand|-nop|-w hidden|-windowstyle hidden|-executionpolicy bypass)[^\r\n]{0,160}))")),
      Regex::fixed(R"((?i)(cmd(?:\.exe)?\s+/c\s+[^\r\n]{10,220}))"),
      Regex::fixed(R"((?i)(rundll32(?:\.exe)?\s+[^\r\n]{5,220}))"),
      Regex::fixed(R"((?i)(regsvr32(?:\.exe)?\s+[^\r\n]{5,220}))"),
      Regex::fixed(R"((?i)(schtasks(?:\.exe)?\s+/create\s+[^\r\n]{5,220}))"),
      Regex::fixed(R"((?i)(reg(?:\.exe)?\s+add\s+[^\r\n]{5,220}))"),
      Regex::fixed(R"((?i)(cloudflared(?:\.exe)?\s+tunnel\s+[^\r\n]{3,160}))"),
      Regex::fixed(R"((?i)(rclone(?:\.exe)?\s+(?:copy|sync|move)\s+[^\r\n]{5,220}))"),
  };
  return patterns;
}

// Group 1 is a hive name, a backslash and 10 to 180 path characters, or the Run/RunOnce key path
// by itself.
const std::vector<Regex>& registry_patterns() {
  static const std::vector<Regex> patterns = {
      Regex::fixed(R"((?i)((?:HKCU|HKLM|HKEY_CURRENT_USER|HKEY_LOCAL_MACHINE)\\[A-Za-z0-9_\\ .\-]{10,180}))"),
      Regex::fixed(R"((?i)(\\Software\\Microsoft\\Windows\\CurrentVersion\\Run(?:Once)?))"),
  };
  return patterns;
}

// The value taken is group 1: the bare name after /tn or /taskname, but the whole "scheduled task
// ..." phrase, name included, for the second pattern.
const std::vector<Regex>& task_patterns() {
  static const std::vector<Regex> patterns = {
      Regex::fixed(R"((?i)(?:/tn|/taskname)\s+["']?([A-Za-z0-9_ .\\/\-]{3,120})["']?)"),
      Regex::fixed(R"((?i)(scheduled task(?: named| called)?\s+["']?([A-Za-z0-9_ .\\/\-]{3,120})["']?))"),
  };
  return patterns;
}

// As with tasks, group 1 is the bare name for the first pattern and the whole "sc create name"
// text for the second.
const std::vector<Regex>& service_patterns() {
  static const std::vector<Regex> patterns = {
      Regex::fixed(R"((?i)(?:service name|service named|windows service)\s+["']?([A-Za-z0-9_.\-]{3,100})["']?)"),
      Regex::fixed(R"((?i)(sc(?:\.exe)?\s+create\s+([A-Za-z0-9_.\-]{3,100})))"),
  };
  return patterns;
}

// A file name of 3 to 80 characters ending in ".dll", in any case, with word boundaries on both
// sides.
const Regex& dll_pattern() {
  static const Regex pattern = Regex::fixed("(?i)" + std::string(text::k_word_boundary) +
                                            R"(([A-Za-z0-9_\-]{3,80}\.dll))" + std::string(text::k_no_word_after));
  return pattern;
}

// The programs, then the cloud services' needles, found in the lower-cased text in one pass.
const text::TermMatcher& named_matcher() {
  // Programs go in first, so term index i is k_programs[i] and index k_programs.size() + i is
  // k_cloud_services[i]. add_programs and add_cloud_services both rely on this order.
  static const text::TermMatcher matcher = [] {
    std::vector<std::string_view> names(k_programs.begin(), k_programs.end());
    for (const CloudService& service : k_cloud_services) {
      names.push_back(service.needle);
    }
    return text::TermMatcher(names);
  }();
  return matcher;
}

// One run of the finder over one text.
class Finder {
public:
  // The matcher runs once over the evidence finder's lower-cased text and fills named_ by term
  // index before any pass reads it.
  explicit Finder(std::string_view text) : text_(text), evidence_(text) {
    named_matcher().find(evidence_.lowered(), named_);
  }

  // Callable only on an rvalue, because it moves the list out. The order of these calls is the
  // order of discovery and decides which duplicate survives.
  std::vector<Observable> run() && {
    add_programs();
    add_pattern_commands();
    add_command_lines();
    add_captures(registry_patterns(), k_pattern_matches, "registry_path", k_registry_confidence, false);
    add_captures(task_patterns(), k_pattern_matches, "scheduled_task", k_task_confidence, true);
    add_captures(service_patterns(), k_pattern_matches, "service_name", k_service_confidence, true);
    // A one-element span lets the single DLL pattern share add_captures.
    add_captures(std::span(&dll_pattern(), 1), k_dll_matches, "dll", k_dll_confidence, true);
    add_cloud_services();
    return std::move(list_);
  }

private:
  void add_programs() {
    for (std::size_t i = 0; i < k_programs.size(); ++i) {
      if (!named_[i]) {
        continue;
      }
      // The program name itself is passed to sentence_of. When sentence_of gives no sentence, the
      // program is left out even though the text names it.
      if (const auto sentence = evidence_.sentence_of(k_programs[i])) {
        add_observable(list_, keys_, "process", k_programs[i], k_process_confidence, *sentence);
      }
    }
  }

  void add_pattern_commands() {
    for (const Regex& pattern : command_patterns()) {
      for_each_capture(pattern, k_pattern_matches, [&](std::string_view candidate) {
        // Captures keep their case as values but are lower-cased here, because the tests compare
        // against lower-case tool names and markers.
        const std::string lowered = text::to_lower(candidate);
        if (!match_command_test().passes(lowered) || reads_like_prose_lowered(lowered)) {
          return;
        }
        if (const auto sentence = evidence_.sentence_of(candidate)) {
          add_observable(list_, keys_, "command_line", candidate, k_pattern_command_confidence, *sentence);
        }
      });
    }
  }

  void add_command_lines() {
    // Lines come from the original text, so a line observable keeps the text's case and uses the
    // trimmed line itself as evidence, not a sentence.
    for (const std::string_view raw : text::lines(text_)) {
      const std::string_view line = text::trim(raw);
      if (line.size() < k_min_line || line.size() > k_max_line) {
        continue;
      }
      const std::string lowered = text::to_lower(line);
      if (line_command_test().passes(lowered) && !reads_like_prose_lowered(lowered)) {
        add_observable(list_, keys_, "command_line", line, k_line_command_confidence, line);
      }
    }
  }

  void add_captures(std::span<const Regex> patterns, std::size_t cap, std::string_view kind, float confidence,
                    bool skip_code) {
    for (const Regex& pattern : patterns) {
      for_each_capture(pattern, cap, [&](std::string_view candidate) {
        // Registry paths are passed with skip_code false, so looks_like_code filters only tasks,
        // services and DLLs.
        if (skip_code && looks_like_code(candidate)) {
          return;
        }
        if (const auto sentence = evidence_.sentence_of(candidate)) {
          add_observable(list_, keys_, kind, candidate, confidence, *sentence);
        }
      });
    }
  }

  void add_cloud_services() {
    for (std::size_t i = 0; i < k_cloud_services.size(); ++i) {
      const CloudService& service = k_cloud_services[i];
      // Offset past the program flags, matching the term order set in named_matcher.
      if (!named_[k_programs.size() + i]) {
        continue;
      }
      const auto sentence = evidence_.sentence_of(service.needle);
      // Example: "Files were uploaded to Dropbox." holds "upload", so "Dropbox" is added; a
      // sentence naming Dropbox with no context word adds nothing.
      if (sentence && contains_any_of(text::to_lower(*sentence), k_cloud_context)) {
        add_observable(list_, keys_, "cloud_service", service.name, k_cloud_confidence, *sentence);
      }
    }
  }

  // Calls `take` with group 1 of each of the first `cap` matches of `pattern`.
  template <class Take> void for_each_capture(const Regex& pattern, std::size_t cap, Take&& take) {
    text::MatchCursor cursor(pattern, text_);
    // seen counts matches taken from the cursor, whether or not take keeps them. The loop ends at
    // cap or when the cursor returns null.
    for (std::size_t seen = 0; seen < cap; ++seen) {
      const text::Captures* match = cursor.next();
      if (match == nullptr) {
        return;
      }
      take(match->str(1));
    }
  }

  std::string_view text_;
  EvidenceFinder evidence_;
  std::vector<bool> named_; // by program, then by cloud service: whether the text names it
  std::vector<Observable> list_;
  std::unordered_set<std::string> keys_;
};

} // namespace

void add_observable(std::vector<Observable>& list, std::unordered_set<std::string>& keys, std::string_view kind,
                    std::string_view value, float confidence, std::string_view evidence) {
  // The length test and the key both use the trimmed value. So " reg.exe " and "REG.EXE" as
  // processes give the same key, "process:reg.exe", and only the first is kept.
  const std::string_view trimmed = text::trim(value);
  if (trimmed.size() < k_min_value || trimmed.size() > k_max_value) {
    return;
  }
  std::string key = text::to_lower(kind);
  key += ':';
  key += text::to_lower(trimmed);
  // insert reports false for a key already present, so the first find of a kind and value keeps
  // its confidence and evidence.
  if (!keys.insert(std::move(key)).second) {
    return;
  }
  // Evidence is trimmed before truncation, so the 320-character limit counts no leading or
  // trailing blanks.
  list.push_back({std::string(kind), std::string(trimmed),
                  truncate_with_ellipsis(text::trim(evidence), k_observable_evidence_chars), confidence});
}

std::vector<Observable> extract_observables(std::string_view text) {
  // An empty text returns before the evidence finder and the matcher run.
  if (text.empty()) {
    return {};
  }
  return Finder(text).run();
}

} // namespace cti::observables
