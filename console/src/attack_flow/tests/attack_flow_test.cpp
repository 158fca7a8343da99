/*
 * Tests attack-flow extraction from free text: flow_nodes turns a text into stage nodes,
 * flow_document renders those nodes as a JSON text, dedup_flow_nodes drops repeated kinds, and
 * build_attack_flow stores the document for an item. Case tables check whole-word keyword
 * matching, the exclusion of weak terms from titles and details, the size limits and choice of
 * evidence sentences, and JSON escaping. The StoredFlow fixture opens a fresh database in a
 * temporary folder with one item, so each stored flow can be read back as a single joined text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attack_flow/attack_flow.hpp"
#include "attack_flow/stages.hpp"
#include "db/schema.hpp"
#include "fixtures.hpp"
#include "sandbox.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::attack_flow {
namespace {

using Terms = std::vector<std::string>;

// The example text of an item and the flow document stored for it.
const std::string k_example_text = test::fixture_text("attack_flow_example.txt");
// The document must equal the output byte for byte, so any change to wording, stage order, number
// format or indentation in the renderer breaks ExampleTextGivesTheExactDocument until this fixture
// is regenerated.
const std::string k_example_document = test::fixture_text("attack_flow_example.json");

// The node of `kind` in the flow of `text`, or an empty node when the stage is absent.
FlowNode node_of(const std::string& text, const std::string& kind) {
  for (FlowNode& node : flow_nodes(text)) {
    if (node.kind == kind) {
      return node;
    }
  }
  // A default node has empty matched_terms, so a case that expects no terms passes only when the
  // stage is missing from the flow altogether.
  return {};
}

TEST(AttackFlow, ExampleTextGivesTheExactDocument) {
  const auto document = flow_document(flow_nodes(k_example_text));
  ASSERT_TRUE(document) << document.error().message;
  EXPECT_EQ(*document, k_example_document);
}

TEST(AttackFlow, KeywordsMatchAsWholeWordsUnlessTheyHoldPunctuation) {
  struct Case {
    std::string text;
    std::string kind;
    Terms terms;
  };
  // Keywords must stand as whole words: "rather", "pirate" and "RATs" do not give "rat", and a
  // combining mark or an underscore continues the word. A keyword that holds punctuation ("c&c")
  // matches even inside "abc&cde". Terms come out in display form and once each, so "C2" and "C&C"
  // together give a single "C2". Folding maps LONG S to "s" and KELVIN SIGN to "k", while "cobalt
  // strike" with two spaces does not match.
  const std::vector<Case> cases{
      {"a RAT was found", "malware", {"rat"}},
      {"we would rather not", "malware", {}},
      {"a pirate copy", "malware", {}},
      {"two RATs", "malware", {}},
      {"the rat\u0301 variant", "malware", {}}, // a combining mark continues the word
      {"rat_tool", "malware", {}},              // so does connector punctuation
      {"the (rat) sample", "malware", {"rat"}},
      {"abc&cde", "c2", {"C2"}},
      {"C2 and C&C servers", "c2", {"C2"}},
      {"ran CMD.EXE /c", "execution", {"cmd.exe"}},
      {"POWERSHELL -enc", "execution", {"PowerShell"}},
      {"POWER\u017FHELL and mimi\u212Aatz", "credential_access", {"Mimikatz"}}, // LONG S and KELVIN SIGN fold
      {"POWER\u017FHELL", "execution", {"PowerShell"}},
      {"Cobalt Strike, not cobalt  strike", "malware", {"Cobalt Strike"}},
      {"cobalt strikes", "malware", {}},
      {"APT-SIDE-LOADING", "execution", {"side-loading"}},
      {"a .url file and a URL file", "delivery", {".URL file"}},
      {"a 7z archive", "delivery", {"7-Zip archive"}},
      {"dcrat, also written DC RAT", "malware", {"DCRat", "rat"}},
      {"Brute Ratel and Brut Ratel", "malware", {"Brute Ratel"}},
  };
  // Streaming the text into the assertion names the failing case, because every case shares this
  // one EXPECT.
  for (const Case& c : cases) {
    EXPECT_EQ(node_of(c.text, c.kind).matched_terms, c.terms) << c.text;
  }
}

TEST(AttackFlow, WeakTermsStayOutOfTitleAndDetail) {
  EXPECT_TRUE(is_weak_term("C2"));
  EXPECT_TRUE(is_weak_term("Command and Control"));
  EXPECT_FALSE(is_weak_term("PowerShell"));

  const FlowNode weak = node_of("phishing email with an attachment", "delivery");
  EXPECT_EQ(weak.matched_terms, (Terms{"phishing", "email", "attachment"}));
  EXPECT_EQ(weak.title, "Initial Delivery");
  EXPECT_EQ(weak.detail, "Initial Delivery");

  const FlowNode c2 = node_of("C2 over C&C", "c2");
  EXPECT_EQ(c2.title, "Remote Access / C2");
  EXPECT_EQ(c2.detail, "Remote Access / C2");

  const FlowNode five = node_of("powershell, cmd.exe, wscript, cscript and mshta", "execution");
  EXPECT_EQ(five.title, "PowerShell → cmd.exe → wscript.exe");
  EXPECT_EQ(five.detail, "Observed: PowerShell, cmd.exe, wscript.exe, cscript.exe, mshta.exe");
  EXPECT_FLOAT_EQ(five.confidence, 0.82F);
}

TEST(AttackFlow, EvidenceSentenceLimits) {
  struct Case {
    std::string text;
    std::size_t evidence;
  };
  // The cutoff lies between 29 and 30 bytes of trimmed sentence: the surrounding blanks and the
  // space before the period do not count toward the length.
  const std::vector<Case> cases{
      {"The malware used powershell a.", 0},       // 29 bytes
      {"The malware used powershell ab.", 1},      // 30 bytes
      {" \n The malware used powershell a  .", 0}, // 29 once trimmed
      {"\u00a0The malware used powershell ab\n?", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node_of(c.text, "execution").evidence.size(), c.evidence) << c.text;
  }

  // Characters, not bytes: "é" is two bytes but one of the 260.
  std::string exactly = "powershell ";
  // "powershell " is 11 characters, and 249 more make exactly 260, the largest sentence kept
  // whole. One character more cuts the sentence back to 260 characters and appends "...".
  for (int i = 0; i < 249; ++i) {
    exactly += "é";
  }
  ASSERT_EQ(text::char_count(exactly), 260u);
  EXPECT_EQ(node_of(exactly, "execution").evidence.at(0).sentence, exactly);
  EXPECT_EQ(node_of(exactly + "ü", "execution").evidence.at(0).sentence, exactly + "...");

  // A newline inside a sentence becomes a space, while a lone "\r" stays in the evidence text.
  const FlowNode lines = node_of("The shell ran powershell\nover two lines\r here", "execution");
  EXPECT_EQ(lines.evidence.at(0).sentence, "The shell ran powershell over two lines\r here");
}

// The first sentence matches one term and the other two match three each, so the two three-term
// sentences are kept, in the order they appear. The closing period is not part of the stored
// sentence.
TEST(AttackFlow, EvidenceKeepsTheBestTwoInTextOrder) {
  const std::string text = "A first sentence that names powershell only. "
                           "A second sentence with powershell, wmic and a macro. "
                           "A third sentence with a macro, wmic and powershell.";
  const FlowNode node = node_of(text, "execution");
  ASSERT_EQ(node.evidence.size(), 2u);
  EXPECT_EQ(node.evidence[0].sentence, "A second sentence with powershell, wmic and a macro");
  EXPECT_EQ(node.evidence[0].matched_terms, (Terms{"PowerShell", "WMIC", "macro"}));
  EXPECT_EQ(node.evidence[1].sentence, "A third sentence with a macro, wmic and powershell");

  // A term counts where its display form occurs: "wscript" alone is not "wscript.exe".
  EXPECT_EQ(node_of("The loader started wscript and powershell.", "execution").evidence.at(0).matched_terms,
            Terms{"PowerShell"});

  // A repeated sentence counts once, at its first place.
  const FlowNode repeated = node_of("The operators ran powershell here. The operators ran powershell here. "
                                    "Then wmic ran for quite a while too.",
                                    "execution");
  // Without the once-per-sentence rule, the duplicate would take the second slot and the wmic
  // sentence would be lost.
  ASSERT_EQ(repeated.evidence.size(), 2u);
  EXPECT_EQ(repeated.evidence[0].sentence, "The operators ran powershell here");
  EXPECT_EQ(repeated.evidence[1].sentence, "Then wmic ran for quite a while too");
}

TEST(AttackFlow, DocumentEscapesAndEmptyEvidence) {
  // "A 7z file." is too short to be evidence, so its node renders with an empty evidence array.
  const std::vector<FlowNode> nodes = flow_nodes("A 7z file. The dropper wrote \"cfg\\x\"\r\tfor the persistence step");
  const auto document = flow_document(nodes);
  ASSERT_TRUE(document) << document.error().message;
  EXPECT_NE(document->find("\"evidence\": []"), std::string::npos);
  EXPECT_NE(document->find(R"(The dropper wrote \"cfg\\x\"\r\tfor the persistence step)"), std::string::npos);
  EXPECT_NE(document->find("\"confidence\": 0.8,\n"), std::string::npos);
  // The document ends at the closing bracket, with no trailing newline.
  EXPECT_EQ(document->back(), ']');

  // A title holding an invalid UTF-8 byte makes flow_document fail instead of emitting broken
  // JSON.
  FlowNode bad = nodes.front();
  bad.title = "\xFF";
  EXPECT_FALSE(flow_document({bad}));
}

// Kinds compare exactly, so "C2" is not a repeat of "c2". The survivors keep their original order.
TEST(AttackFlow, DedupKeepsTheFirstNodeOfEachKind) {
  const auto node = [](std::string label, std::string kind) {
    FlowNode made;
    made.label = std::move(label);
    made.kind = std::move(kind);
    return made;
  };
  std::vector<FlowNode> nodes{node("a", "c2"), node("b", "impact"), node("c", "c2"), node("d", "C2")};
  dedup_flow_nodes(nodes);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].label, "a");
  EXPECT_EQ(nodes[1].label, "b");
  EXPECT_EQ(nodes[2].label, "d");
}

class StoredFlow : public ::testing::Test {
protected:
  // The schema must be in place before the insert. The single item row is then addressed as item 1
  // by row() and by the tests.
  StoredFlow() : db(db::Db::open((dir.path() / "ti.db").string()).value()) {
    EXPECT_TRUE(db::init_schema(db));
    EXPECT_TRUE(db.exec("INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')"));
  }

  std::string row() {
    return db
        .query_row("SELECT flow_json || '|' || source || '|' || generated_at FROM item_attack_flows WHERE item_id = 1",
                   [](db::Stmt& stmt) { return stmt.get_text(0); })
        .value_or("<none>");
  }

  // dir is declared before db, so it is built first (db's initializer uses dir.path()) and
  // destroyed after the database closes.
  test::TempDir dir;
  db::Db db;
};

TEST_F(StoredFlow, StoresTwoOrMoreStagesAndReplacesTheWholeRow) {
  // A text that yields only one stage stores nothing and returns 0.
  EXPECT_EQ(build_attack_flow(db, 1, "Only powershell here, nothing else at all."), 0u);
  EXPECT_EQ(row(), "<none>");

  // The stale row ('[]', 'then') is there to show that a new flow replaces every column, not only
  // flow_json.
  ASSERT_TRUE(db.exec("INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES (1, '[]', 'then')"));
  EXPECT_EQ(build_attack_flow(db, 1, k_example_text), 2u);
  const std::string stored = row();
  EXPECT_EQ(stored.substr(0, stored.find('|')), k_example_document);
  // The source column becomes "generated_text_v2" and the timestamp is UTC with an optional
  // millisecond or microsecond fraction.
  EXPECT_TRUE(text::Regex::fixed(R"(\|generated_text_v2\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6})?\+00:00$)")
                  .is_match(stored))
      << stored;

  // A later one-stage text leaves the stored flow as it was.
  EXPECT_EQ(build_attack_flow(db, 1, "Only powershell here, nothing else at all."), 0u);
  EXPECT_EQ(row(), stored);
}

TEST_F(StoredFlow, DatabaseErrorsComeBack) {
  // Item 99 does not exist, so the foreign key refuses the insert and the failure comes back as an
  // error result.
  EXPECT_FALSE(build_attack_flow(db, 99, k_example_text)); // no such item: the foreign key refuses
}

} // namespace
} // namespace cti::attack_flow
