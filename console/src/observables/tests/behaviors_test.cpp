/*
 * Tests behaviour derivation, from the helpers normalize_unit_text, best_family and
 * looks_like_command_line up to derive_behaviors, which turns text and known observables into
 * typed, scored behaviours. Each test passes literal text straight to the function under test and
 * shares no state with the others. The join and summary helpers flatten lists and behaviours into
 * strings, so a whole result compares in one EXPECT_EQ. The later tests fix the score arithmetic,
 * its limits, and how near-duplicate candidates from single lines and from pairs of adjacent lines
 * merge.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "observables/behaviors.hpp"

namespace cti::observables {
namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    out += (out.empty() ? "" : ",") + item;
  }
  return out;
}

// type, score and evidence of each behaviour, in order.
std::vector<std::string> summary(const std::vector<Behavior>& list) {
  std::vector<std::string> out;
  for (const Behavior& b : list) {
    out.push_back(b.behavior_type + " " + std::to_string(b.score) + " " + b.evidence);
  }
  return out;
}

// Blank or white-space-only input gives "". Runs of any white space, including no-break spaces, em
// spaces and CR LF, collapse to one blank, and the ends are trimmed. Curly quotes become straight
// ones, and a lone invalid byte passes through unchanged.
TEST(NormalizeUnitText, Table) {
  EXPECT_EQ(normalize_unit_text(""), "");
  EXPECT_EQ(normalize_unit_text(" \t\n "), "");
  EXPECT_EQ(normalize_unit_text("  a\u00A0\u00A0b\r\n\u2003c  "), "a b c");
  EXPECT_EQ(normalize_unit_text("\u201CHarbor\u201D \u2018x\u2019"), "\"Harbor\" 'x'");
  EXPECT_EQ(normalize_unit_text("keeps \xff bytes"), "keeps \xff bytes");
}

// The family with the most distinct terms found wins, then the one whose found terms have more
// bytes, then the one listed first. Matching ignores case, so "XX" finds "xx", and no match at all
// gives nullopt.
TEST(BestFamily, CountThenBytesThenOrder) {
  const FamilyTable table = {{"a", {"xx", "yy", "xx"}}, {"b", {"zzzz"}}, {"c", {"ww", "vv"}}};
  struct Case {
    std::string text;
    std::optional<std::string_view> expected;
  };
  // In "xx ww vv", a finds only xx (one term, since the repeat counts once) and c finds ww and vv
  // (two), so c wins. If the repeat counted, a and c would tie at two terms and 4 bytes, and a,
  // listed first, would win.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt},
      {"XX yy zzzz", "a"}, // two terms beat one
      {"xx zzzz", "b"},    // one each: more bytes
      {"xx ww", "a"},      // the same: the earlier family
      {"xx ww vv", "c"},   // a repeated term counts once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(best_family(c.text, table), c.expected) << c.text;
  }
  // Terms are found inside longer words.
  EXPECT_EQ(best_family("the asset inventory", verb_families()), "modify");
  EXPECT_EQ(best_family("knowledge base", object_families()), "browser");
  EXPECT_EQ(best_family("abc2x", object_families()), "network_connection");
}

TEST(LooksLikeCommandLine, Table) {
  EXPECT_TRUE(looks_like_command_line("cmd /c whoami /all"));
  EXPECT_TRUE(looks_like_command_line("net.exe user harbor /add"));
  EXPECT_TRUE(looks_like_command_line("CURL -o x http://a"));
  EXPECT_FALSE(looks_like_command_line("cmd /c whoami."));
  EXPECT_FALSE(looks_like_command_line("harbor.exe runs quietly"));
  EXPECT_FALSE(looks_like_command_line("notepad x /y"));
}

// One sentence gives one behaviour, whose evidence is the whole sentence with its full stop. Its
// confidence is the score over 100, so 64 gives 0.64.
TEST(DeriveBehaviors, TypeLogSourceAndTags) {
  const auto list = derive_behaviors("The operators created a scheduled task for persistence.", {});
  ASSERT_EQ(list.size(), 1U);
  const Behavior& b = list[0];
  EXPECT_EQ(b.behavior_type, "create_scheduled_task_persistence");
  EXPECT_EQ(b.logsource_product, "windows");
  EXPECT_EQ(b.logsource_category, "process_creation");
  EXPECT_EQ(join(b.sigma_fields), "Image,CommandLine,ParentImage");
  EXPECT_EQ(join(b.attack_tags), "attack.persistence,attack.t1053.005");
  EXPECT_EQ(b.evidence, "The operators created a scheduled task for persistence.");
  EXPECT_EQ(b.score, 64);
  EXPECT_EQ(b.confidence, 0.64F);

  struct Case {
    std::string text;
    std::string type;
    std::string category;
    std::string tags;
  };
  // Covers a type without a tactic (modify_event_log, with an empty tag list), the category
  // "other", and a behaviour whose words are split over two lines.
  const std::vector<Case> cases = {
      {"The wiper deleted the security event log on the host.", "delete_event_log_impact", "process_creation",
       "attack.impact,attack.t1070.001"},
      {"The tool changed the \"Application\" event log size via wevutil on every host.", "modify_event_log",
       "process_creation", ""},
      {"The stealer collected the clipboard contents from \"HarborClip\".", "query_clipboard", "other", "attack.t1115"},
      {"Loaders spawned.\nIt opens c2 now.", "execute_network_connection_command_and_control", "network_connection",
       "attack.command-and-control"},
  };
  for (const Case& c : cases) {
    const auto found = derive_behaviors(c.text, {});
    // ASSERT ends the whole test on failure, so found[0] is never read from an empty list.
    ASSERT_EQ(found.size(), 1U) << c.text;
    EXPECT_EQ(found[0].behavior_type, c.type) << c.text;
    EXPECT_EQ(found[0].logsource_category, c.category) << c.text;
    EXPECT_EQ(join(found[0].attack_tags), c.tags) << c.text;
  }
}

TEST(DeriveBehaviors, NoBehaviour) {
  const std::string filler = " and the analysts of the incident team took a long look at the many hosts of the "
                             "company in the months that came after the intrusion of the group";
  for (const std::string& text : {
           // Every element is a std::string so that the braced list deduces one initializer_list
           // type; the concatenated entry already is one.
           std::string(""),
           // an object without a verb, however many artifacts
           std::string("The registry key HKCU\\Software\\Harbor and HKLM\\Software\\Harbor hold \"Cfg\" values."),
           // a generic phrase without tactic, artifact or related observable scores at most 22
           "Researchers say the malware creates a file through powershell on the host" + filler + filler + ".",
           // boilerplate
           std::string("var loader = created a scheduled task for persistence;"),
       }) {
    EXPECT_TRUE(derive_behaviors(text, {}).empty()) << text;
  }
}

// Worked result: 40 + 15 + 8 + 7 - 25 = 45, and confidence 45 / 100 = 0.45.
TEST(DeriveBehaviors, ScoreLimits) {
  const std::string filler = " and the analysts of the incident team took a long look at the many hosts of the "
                             "company in the months that came after the intrusion of the group";
  // 40, + 15 for one artifact, + 8 for one related observable, + 7 for 250 bytes, - 25 for a generic phrase.
  const std::string text =
      "Researchers say the operators changed the registry value \"HarborCfg\" on the hosts" + filler + filler + ".";
  // Both fillers are needed to push the sentence past 250 bytes; without the length bonus the
  // expected 45 would fall to 38.
  ASSERT_GE(text.size(), 250U);
  // The value "HarborCfg" occurs in the text, which makes this the related observable worth 8.
  const std::vector<Observable> observables = {{"registry_path", "HarborCfg", "", 0.88F}};
  auto list = derive_behaviors(text, observables);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0].score, 45);
  EXPECT_EQ(list[0].confidence, 0.45F);

  // 40 + 12 + 20 + 12 + 12 + 7 = 103, held at 100.
  list =
      derive_behaviors("The loader created a scheduled task \"HarborSync\" that runs C:\\ProgramData\\Harbor\\runner "
                       "every hour for persistence" +
                           filler + ".",
                       {{"scheduled_task", "HarborSync", "", 0.84F}, {"process", "Harbor\\runner", "", 0.9F}});
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0].score, 100);
  // The score stops at 100, but the confidence stops at 0.95, the min(0.95, score / 100) rule that
  // the store test also checks.
  EXPECT_EQ(list[0].confidence, 0.95F);
}

// Only the quoted "HarborSync" becomes an artifact; the lower-case repeat, "true" and "Read More"
// do not. The text starts like a command, so the whole sentence is the one command line. Every
// given observable appears as kind=value in input order, including the command_line one whose
// evidence is unrelated, and "Artifact" keeps its capital.
TEST(DeriveBehaviors, ArtifactsCommandLinesAndSourceObservables) {
  const std::vector<Observable> observables = {
      {"Artifact", "harborsync", "", 0.5F},
      {"scheduled_task", "HarborSync", "", 0.84F},
      {"command_line", "schtasks /create /tn HarborSync", "unrelated evidence", 0.9F},
  };
  const auto list = derive_behaviors(
      "schtasks /create /tn HarborSync created a scheduled task \"HarborSync\" (also \"harborsync\") with \"true\" "
      "and \"Read More\" flags",
      observables);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(join(list[0].artifacts), "HarborSync");
  EXPECT_EQ(join(list[0].command_lines),
            "schtasks /create /tn HarborSync created a scheduled task \"HarborSync\" (also \"harborsync\") with "
            "\"true\" and \"Read More\" flags");
  EXPECT_EQ(join(list[0].source_observables),
            "Artifact=harborsync,scheduled_task=HarborSync,command_line=schtasks /create /tn HarborSync");
}

TEST(DeriveBehaviors, NearDuplicatesMerge) {
  // The first line scores 64 and stays against its own sentence (equal score); its pair with the
  // next line adds an artifact, scores 79 and takes the line's place, ahead of the later ones.
  // The pair of the last two lines shares only seven words with the last line: not near.
  const std::string text = "The operators created a scheduled task for persistence.\n"
                           "Its name is \"HarborSync\" on each host.\n"
                           "The stealer collected the clipboard contents from \"HarborClip\" later.";
  // Pair evidence joins two lines with ". " and drops the final full stop, while a single line
  // keeps its own. The last line alone (55) and the pair of the last two lines (64) both survive
  // because they are not near.
  EXPECT_EQ(summary(derive_behaviors(text, {})),
            (std::vector<std::string>{
                "create_scheduled_task_persistence 79 The operators created a scheduled task for persistence. Its "
                "name is \"HarborSync\" on each host",
                "query_clipboard 55 The stealer collected the clipboard contents from \"HarborClip\" later.",
                "query_clipboard 64 Its name is \"HarborSync\" on each host. The stealer collected the clipboard "
                "contents from \"HarborClip\" later",
            }));
}

} // namespace
} // namespace cti::observables

namespace cti::observables {
namespace {

TEST(DeriveBehaviors, ManyBehavioursOfOneTypeMergeAsFew) {
  // Forty distinct lines of one type, then lines near three of them: one that holds line 3 and
  // scores higher, one held by line 10 (equal score: dropped) that lacks line 10's rarest word,
  // one that shares eight words with line 20 and scores higher.
  auto line = [](int n, const std::string& extra = "") {
    return "Host " + std::to_string(n) + (n == 10 ? " zzzzunique" : "") + " created the file C:\\Temp\\drop" +
           std::to_string(7 * n) + " at startup" + extra;
  };
  const std::string words = " alpha bravo charlie delta echo foxtrot golf hotel";
  std::string text;
  for (int n = 0; n < 40; ++n) {
    text += line(n, n == 20 ? words : "") + "\n";
  }
  const std::string holds_3 = line(3, " with \"HarborSync\"");
  const std::string shares_with_20 =
      "Hosts created another file C:\\Temp\\other at startup with \"HarborSync\"" + words;
  text += holds_3 + "\n" + "created the file C:\\Temp\\drop70 at startup\n" + shares_with_20 + "\n";

  const auto list = derive_behaviors(text, {});
  // The result has forty entries, not forty-three, because each extra line either replaces the
  // line it is near or is dropped.
  ASSERT_EQ(list.size(), 40U);
  for (int n = 0; n < 40; ++n) {
    const std::string expected = n == 3 ? holds_3 : n == 20 ? shares_with_20 : line(n, n == 20 ? words : "");
    EXPECT_EQ(list[static_cast<std::size_t>(n)].evidence, expected) << n;
    EXPECT_EQ(list[static_cast<std::size_t>(n)].behavior_type, "create_file_persistence") << n;
  }
}

} // namespace
} // namespace cti::observables
