/*
 * Tests parse_attack_flow, which reads stored flow JSON into UiFlowNode steps or refuses the whole
 * document, and load_attack_flow, which reads an item's stored flow from the database. Documents
 * are built as text with step and doc, so most cases differ from a minimal valid document in a
 * single field. The parse tests check which optional fields stay absent, which values are kept as
 * given and which shapes make a document unreadable; the load test tells a missing or unreadable
 * flow apart from a query that fails.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "attack_flow_ui/flow_document_model.hpp"
#include "db/schema.hpp"
#include "fixtures.hpp"

namespace cti::attack_flow_ui {
namespace {

// A step with only its label, in object form; `extra` goes before the label.
std::string step(std::string_view extra = "") {
  // Doubled braces are fmt's escapes for literal braces: step(R"("order":1)") gives
  // {"order":1,"label":"Execution"}.
  return fmt::format(R"({{{}"label":"Execution"}})", extra.empty() ? "" : std::string(extra) + ",");
}

// Adds only the brackets; callers pass steps already joined with commas.
std::string doc(std::string_view steps) { return fmt::format("[{}]", steps); }

// The fixture holds the document form the console program writes; its first step is checked field
// by field, including the evidence entries' own matched terms.
TEST(AttackFlowDocument, ReadsTheConsoleProgramsDocument) {
  const auto nodes = parse_attack_flow(test::fixture_text("attack_flow_example.json"));
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 2u);
  const UiFlowNode& first = (*nodes)[0];
  EXPECT_EQ(first.order, 1u);
  EXPECT_EQ(first.label, "Initial Delivery");
  EXPECT_EQ(first.title, "spear-phishing → LNK shortcut → shortcut");
  EXPECT_EQ(first.kind, "delivery");
  EXPECT_EQ(first.confidence, 0.75f);
  EXPECT_EQ(first.matched_terms->size(), 5u);
  ASSERT_EQ(first.evidence->size(), 2u);
  EXPECT_EQ((*first.evidence)[1].sentence, "The shortcut launched PowerShell to fetch the next stage");
  EXPECT_EQ((*first.evidence)[1].matched_terms, std::vector<std::string>{"shortcut"});
  EXPECT_EQ((*nodes)[1].confidence, 0.82f);
}

// Absent and null both read as no value, while an empty list stays an empty list; unknown fields
// are skipped even when given twice, and confidence is kept as given rather than clamped.
TEST(AttackFlowDocument, OptionalValuesMayBeMissingOrNull) {
  const auto nodes = parse_attack_flow(
      doc(step() + "," +
          step(R"("order":0,"title":null,"detail":null,"kind":null,"confidence":1,"matched_terms":null,)"
               R"("evidence":[],"extra":{"deep":[1,{"x":null}]},"extra":2)") +
          "," + step(R"("confidence":1.7,"matched_terms":[],"evidence":null)")));
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 3u);
  const UiFlowNode& bare = (*nodes)[0];
  EXPECT_EQ(bare.order, std::nullopt);
  EXPECT_EQ(bare.title, std::nullopt);
  EXPECT_EQ(bare.confidence, std::nullopt);
  EXPECT_EQ(bare.matched_terms, std::nullopt);
  EXPECT_EQ(bare.evidence.has_value(), false);
  EXPECT_EQ((*nodes)[1].order, 0u);
  EXPECT_EQ((*nodes)[1].confidence, 1.0f);
  EXPECT_EQ((*nodes)[1].matched_terms, std::nullopt);
  EXPECT_TRUE((*nodes)[1].evidence && (*nodes)[1].evidence->empty());
  EXPECT_EQ((*nodes)[2].confidence, 1.7f); // no clamping here
  EXPECT_TRUE((*nodes)[2].matched_terms && (*nodes)[2].matched_terms->empty());
}

// A step may also be an array of exactly eight values in field order: order, label, title, detail,
// kind, confidence, matched terms, evidence. An evidence entry may be a two-value array of
// sentence and terms, mixed with object entries.
TEST(AttackFlowDocument, ArrayFormsAreReadLikeObjects) {
  const auto nodes = parse_attack_flow(
      R"([[3,"Execution","PowerShell",null,"execution",0.5,["PowerShell"],[["A sentence",["a"]],{"sentence":"B","matched_terms":[]}]]])");
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 1u);
  const UiFlowNode& node = (*nodes)[0];
  EXPECT_EQ(node.order, 3u);
  EXPECT_EQ(node.title, "PowerShell");
  EXPECT_EQ(node.detail, std::nullopt);
  EXPECT_EQ(node.kind, "execution");
  EXPECT_EQ(node.confidence, 0.5f);
  ASSERT_EQ(node.evidence->size(), 2u);
  EXPECT_EQ((*node.evidence)[0].sentence, "A sentence");
  EXPECT_EQ((*node.evidence)[0].matched_terms, std::vector<std::string>{"a"});
  EXPECT_EQ((*node.evidence)[1].sentence, "B");
}

// One bad step refuses the whole document: a known field given twice; a missing or null label; an
// order that is negative, fractional, in exponent form, quoted or above 18446744073709551615; a
// quoted confidence; terms that are not an array of strings; or an evidence entry that is null or
// lacks a sentence or a terms array. Only whitespace may surround the top-level array, so trailing
// text, a second value, a byte-order mark, another top-level value or empty input refuse too.
TEST(AttackFlowDocument, AcceptedAndRefusedDocuments) {
  struct Case {
    std::string text;
    std::optional<std::size_t> steps; // none: unreadable
  };
  const std::string evidence_without_terms = step(R"("evidence":[{"sentence":"s"}])");
  const Case cases[] = {
      {"[]", 0},
      {" \t\r\n[]\n ", 0},
      {doc(step()), 1},
      {doc(step(R"("label":"again")")), std::nullopt}, // a field given twice
      {doc(step(R"("kind":"a","kind":"b")")), std::nullopt},
      {doc(step() + R"(,{"kind":"c2"})"), std::nullopt}, // a step without label
      {doc(R"({"label":null})"), std::nullopt},
      {doc(step(R"("order":-1)")), std::nullopt},
      {doc(step(R"("order":1.0)")), std::nullopt},
      {doc(step(R"("order":1e0)")), std::nullopt},
      {doc(step(R"("order":"1")")), std::nullopt},
      {doc(step(R"("order":18446744073709551615)")), 1},
      {doc(step(R"("order":18446744073709551616)")), std::nullopt},
      {doc(step(R"("confidence":"0.8")")), std::nullopt},
      {doc(step(R"("confidence":-2e-1)")), 1},
      {doc(step(R"("matched_terms":[1])")), std::nullopt},
      {doc(step(R"("matched_terms":"c2")")), std::nullopt},
      {doc(step(R"("evidence":[null])")), std::nullopt},
      {doc(step(R"("evidence":[{"sentence":"s","matched_terms":null}])")), std::nullopt},
      {doc(evidence_without_terms), std::nullopt},
      {doc(step(R"("evidence":[{"sentence":null,"matched_terms":[]}])")), std::nullopt},
      {doc(step(R"("evidence":[{"sentence":"s","matched_terms":[],"score":1}])")), 1},
      {doc(step(R"("evidence":[["s"]])")), std::nullopt},
      {doc(step(R"("evidence":[["s",[],1]])")), std::nullopt},
      {R"([[1,"Execution",null,null,null,null,null]])", std::nullopt}, // seven values
      {R"([[1,"Execution",null,null,null,null,null,null,null]])", std::nullopt},
      {R"([[null,"Execution",null,null,null,null,null,null]])", 1},
      {R"([[1,null,null,null,null,null,null,null]])", std::nullopt},
      {doc(step()) + " x", std::nullopt},
      {doc(step()) + "[]", std::nullopt},
      {step(), std::nullopt}, // an object, not an array
      {R"("[]")", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"[1]", std::nullopt},
      {"\xEF\xBB\xBF[]", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto nodes = parse_attack_flow(c.text);
    if (c.steps) {
      ASSERT_TRUE(nodes) << c.text;
      EXPECT_EQ(nodes->size(), *c.steps) << c.text;
    } else {
      EXPECT_FALSE(nodes) << c.text;
    }
  }
}

TEST(AttackFlowDocument, LoadsTheItemsDocument) {
  auto db = db::Db::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db::init_schema(*db));
  // Item 4 has no row, item 3 holds an object rather than an array, and item 5 holds a blob rather
  // than text.
  ASSERT_TRUE(db->exec(R"sql(
    INSERT INTO items (id, source, source_url, item_url) VALUES
      (1, 's', 'https://a/', 'https://a/1'), (2, 's', 'https://a/', 'https://a/2'), (3, 's', 'https://a/', 'https://a/3'),
      (5, 's', 'https://a/', 'https://a/5');
    INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES
      (1, '[{"label":"Execution"}]', '2024-05-01T00:00:00Z'), (2, '[]', '2024-05-01T00:00:00Z'),
      (3, '{"label":"Execution"}', '2024-05-01T00:00:00Z'), (5, x'5b5d', '2024-05-01T00:00:00Z');
  )sql"));
  // A failed load is reported with its message and then counts as no flow here.
  const auto steps = [&](std::int64_t id) {
    auto read = load_attack_flow(*db, id);
    EXPECT_TRUE(read) << id << ": " << read.error().message;
    return read ? *read : std::nullopt;
  };
  ASSERT_TRUE(steps(1));
  EXPECT_EQ(steps(1)->size(), 1u);
  ASSERT_TRUE(steps(2));
  EXPECT_TRUE(steps(2)->empty());
  // Unreadable, missing, or no text: no flow, and no failure.
  EXPECT_FALSE(steps(3));
  EXPECT_FALSE(steps(4));
  EXPECT_FALSE(steps(5));

  ASSERT_TRUE(
      db->exec(R"sql(UPDATE item_attack_flows SET flow_json = '[{"label":"A"},{"label":"B"}]' WHERE item_id = 1)sql"));
  // The second load sees the update, so nothing is kept between calls.
  EXPECT_EQ(steps(1)->size(), 2u);
  // A read that fails is a failure, not a missing flow.
  ASSERT_TRUE(db->exec("DROP TABLE item_attack_flows"));
  // Dropping the table makes the query itself fail, and the error carries the engine's message
  // unchanged.
  const auto failed = load_attack_flow(*db, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such table: item_attack_flows");
}

} // namespace
} // namespace cti::attack_flow_ui
