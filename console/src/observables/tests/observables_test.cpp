/*
 * Tests observable extraction: extract_observables on the shared incident report and on a table of
 * small texts, add_observable's trimming, bounds and duplicate keys, and the text_checks
 * predicates. The summary helper turns each observable into "kind value confidence" with two
 * decimals and can keep just one kind, so table cases compare short strings. The report test
 * compares whole Observable values, evidence included.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "observables/observables.hpp"
#include "observables/tests/report_fixture.hpp"
#include "observables/text_checks.hpp"

namespace cti::observables {
namespace {

// kind, value and confidence of each observable, in order.
std::vector<std::string> summary(const std::vector<Observable>& list, std::string_view only_kind = {}) {
  std::vector<std::string> out;
  for (const Observable& o : list) {
    if (only_kind.empty() || o.kind == only_kind) {
      // std::to_string prints six decimals ("0.920000"), and the first four characters keep two of
      // them, so 0.9F shows as "0.90".
      out.push_back(o.kind + " " + o.value + " " + std::to_string(o.confidence).substr(0, 4));
    }
  }
  return out;
}

// Evidence strings here can start mid-word and run across sentences. The hive-less
// \Software...\Run path is reported apart from the HKCU one and has the same evidence.
TEST(ExtractObservables, IncidentReport) {
  const std::vector<Observable> expected = {
      {"process", "rundll32.exe", "The attackers ran rundll32.exe to load the dropper from the user's profile folder",
       0.90F},
      {"command_line", R"(rundll32.exe C:\Users\Public\harbor.dll,Start)",
       R"(rundll32.exe C:\Users\Public\harbor.dll,Start For persistence the operators created a scheduled task named "HarborSync" on every workstation)",
       0.92F},
      {"command_line", R"(sc create HarborSvc binPath= "C:\ProgramData\harbor\svc.exe" start= auto)",
       R"(sc create HarborSvc binPath= "C:\ProgramData\harbor\svc.exe" start= auto)", 0.90F},
      {"registry_path", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)",
       R"(The implant also wrote its path to HKCU\Software\Microsoft\Windows\CurrentVersion\Run, so that it starts again at logon)",
       0.88F},
      {"registry_path", R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)",
       R"(The dropper then changed the registry value EnableLUA under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System, which weakens the protection of the host)",
       0.88F},
      {"registry_path", R"(\Software\Microsoft\Windows\CurrentVersion\Run)",
       R"(The implant also wrote its path to HKCU\Software\Microsoft\Windows\CurrentVersion\Run, so that it starts again at logon)",
       0.88F},
      {"scheduled_task", R"(scheduled task named "HarborSync")",
       R"(dll,Start For persistence the operators created a scheduled task named "HarborSync" on every workstation)",
       0.84F},
      {"service_name", "sc create HarborSvc",
       R"(On the file server they installed a service with the following command: sc create HarborSvc binPath= "C:\ProgramData\harbor\svc)",
       0.82F},
      {"dll", "harbor.dll",
       R"(exe C:\Users\Public\harbor.dll,Start For persistence the operators created a scheduled task named "HarborSync" on every workstation)",
       0.78F},
      {"cloud_service", "Telegram",
       R"(exe" start= auto Stolen files were staged in a private Telegram channel before the operators deleted the local copies)",
       0.88F},
  };
  // Exact equality: every kind, value, evidence and float confidence must match, in order.
  EXPECT_EQ(extract_observables(incident_report()), expected);
}

TEST(ExtractObservables, SourcesAndTheirTests) {
  // Nineteen pattern matches that read as prose, each ending with a full stop, make good_reg the
  // twentieth match.
  const std::string prose_regs = [] {
    std::string lines;
    for (int k = 0; k < 19; ++k) {
      lines += "reg add this is prose.\n";
    }
    return lines;
  }();
  const std::string good_reg = "reg add HKCU\\Software\\Harbor /v Run /d x\n";
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
    // Left empty, summary keeps every kind.
    std::string_view only_kind = {};
  };
  // With one more prose line, good_reg becomes the twenty-first match; it is still reported, but
  // at 0.90 rather than the pattern's 0.92.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"nothing to find", "Nothing to see in this quiet text, none at all.", {}},
      {"a line captured by a pattern keeps the pattern's confidence",
       "Intro sentence here for the start.\ncmd /c whoami /all > C:\\Users\\Public\\o.txt\nMore text follows here.",
       {"command_line cmd /c whoami /all > C:\\Users\\Public\\o.txt 0.92"}},
      {"an sc line with a backslash is a command line of its own",
       "sc config HarborSvc binPath= C:\\ProgramData\\svc",
       {"command_line sc config HarborSvc binPath= C:\\ProgramData\\svc 0.90"}},
      {"prose is never a command line",
       "cmd /c echo all of this is prose.\ncmd /c net use \\\\host by threat actors x",
       {}},
      {"cloudflared and rclone need .exe in a pattern match",
       "cloudflared tunnel run --token abcdef\nrclone copy C:\\data remote:bucket",
       {}},
      {"with .exe they pass",
       "cloudflared.exe tunnel run --token abcdef",
       {"process cloudflared.exe 0.90", "command_line cloudflared.exe tunnel run --token abcdef 0.92"}},
      {"the twentieth match of a pattern is examined",
       prose_regs + good_reg,
       {"command_line reg add HKCU\\Software\\Harbor /v Run /d x 0.92"},
       "command_line"},
      {"the twenty-first is not, even after twenty rejected ones",
       prose_regs + "reg add this is prose.\n" + good_reg,
       {"command_line reg add HKCU\\Software\\Harbor /v Run /d x 0.90"},
       "command_line"},
      {"code-like task names are skipped",
       "schtasks /create /tn \"www.updates.example\" /tr x\nschtasks /create /tn \"HarborSync\" /tr y",
       {"scheduled_task HarborSync 0.84"},
       "scheduled_task"},
      {"code-like service names are skipped",
       "The host runs a service named \"javascript-helper\" and a service named \"HarborSvc\" today!",
       {"service_name HarborSvc 0.82"}},
      {"a cloud service without a context word", "The group posts updates in a Telegram channel every day.", {}},
      {"a cloud service with one",
       "The payload was staged on Telegram for the victims.",
       {"cloud_service Telegram 0.88"}},
      {"only the first sentence that names the service counts",
       "Telegram is popular with many people around here. The payload was staged on Telegram later.",
       {}},
      {"drop lies inside Dropbox", "Files were kept in a Dropbox folder for a while.", {"cloud_service Dropbox 0.88"}},
      {"the MEGA domain", "The stolen data was uploaded to mega.nz by the operators.", {"cloud_service MEGA 0.88"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary(extract_observables(c.text), c.only_kind), c.expected) << c.name;
  }
}

// add_observable trims value and evidence and drops values under 3 or over 260 bytes. It cuts
// evidence past 320 characters, not bytes, and appends "...". It keys duplicates on kind and value
// ignoring case, and keeps the first entry.
TEST(AddObservable, TrimsBoundsAndDeduplicates) {
  std::vector<Observable> list;
  std::unordered_set<std::string> keys;
  const std::string long_evidence = std::string(319, 'e') + "é"; // 320 characters, 321 bytes
  add_observable(list, keys, "dll", "  ab  ", 0.78F, "two bytes");
  add_observable(list, keys, "dll", " abc ", 0.78F, "  three bytes  ");
  add_observable(list, keys, "dll", std::string(261, 'x'), 0.78F, "too long");
  add_observable(list, keys, "dll", std::string(260, 'y'), 0.78F, long_evidence);
  // This evidence has 321 characters, so the last é is cut, leaving long_evidence plus "...".
  add_observable(list, keys, "dll", std::string(260, 'z'), 0.78F, long_evidence + "é");
  // Same key as "dll"/"abc" apart from case, so it is dropped, and the first entry's confidence
  // and evidence stay.
  add_observable(list, keys, "DLL", "ABC", 0.5F, "same key in other case");
  add_observable(list, keys, "process", "abc", 0.9F, "another kind");
  const std::vector<Observable> expected = {
      {"dll", "abc", "three bytes", 0.78F},
      {"dll", std::string(260, 'y'), long_evidence, 0.78F},
      {"dll", std::string(260, 'z'), long_evidence + "...", 0.78F},
      {"process", "abc", "another kind", 0.9F},
  };
  EXPECT_EQ(list, expected);
}

TEST(TextChecks, Table) {
  EXPECT_TRUE(is_boilerplate_sentence("See the Related Posts below"));
  EXPECT_TRUE(is_boilerplate_sentence("{\"@type\": \"Article\", \"url\": \"https://schema.org\"}"));
  EXPECT_FALSE(is_boilerplate_sentence("The attackers ran rundll32.exe to load the dropper"));
  EXPECT_TRUE(looks_like_code("WWW.Example"));
  EXPECT_TRUE(looks_like_code("a{b"));
  EXPECT_FALSE(looks_like_code("HarborSync"));
  EXPECT_TRUE(reads_like_prose("reg add ends with a stop."));
  EXPECT_TRUE(reads_like_prose("cmd /c THIS allows it"));
  EXPECT_FALSE(reads_like_prose("cmd /c this"));
  EXPECT_FALSE(reads_like_prose(""));
  // truncate_with_ellipsis counts characters: three two-byte é fit a limit of 3, and a fourth is
  // cut and replaced by "...".
  EXPECT_EQ(truncate_with_ellipsis("ééé", 3), "ééé");
  EXPECT_EQ(truncate_with_ellipsis("éééé", 3), "ééé...");
}

} // namespace
} // namespace cti::observables
