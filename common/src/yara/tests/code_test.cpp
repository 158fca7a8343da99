#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "yara/code.hpp"

namespace cti::yara {
namespace {

using Definitions = std::vector<std::pair<std::string, std::string>>; // name, text

Definitions definitions(std::string_view text) {
  Definitions found;
  for (const RuleDefinition& rule : rule_definitions(text)) {
    found.emplace_back(rule.name, rule.text(text));
  }
  return found;
}

// Rules are found in the code only, from their modifiers to the "}" that closes their body;
// braces and headers inside strings, regular expressions and comments are text.
TEST(RuleDefinitions, FromTheHeaderToTheEndOfTheBody) {
  const std::string hex =
      "rule Hex : tag1 tag2\n{\n strings:\n  $h = { 4D 5A [2-4] ( 90 | 91 ) }\n condition:\n  $h\n}";
  const std::string texts = "rule Texts {\n meta:\n  d = \"rule X { } }\"\n strings:\n  $r = /a{2}\\}rule Y {/\n"
                            " condition:\n  $r // rule Z { }\n  /* } rule W { */ and \"}\" matches /\\}/\n}";
  const struct {
    std::string text;
    Definitions expected;
  } cases[] = {
      {"import \"pe\"\n\nprivate rule Helper { condition: true }\n\nrule Main { condition: Helper }",
       {{"Helper", "private rule Helper { condition: true }"}, {"Main", "rule Main { condition: Helper }"}}},
      {"global  private\n rule G {condition:true}", {{"G", "global  private\n rule G {condition:true}"}}},
      {hex + "\n" + texts, {{"Hex", hex}, {"Texts", texts}}},
      // Comments and strings that hold a rule, words that end in "rule", a header without a name.
      {"// rule A { condition: true }\n/* rule B { condition: true } */\n"
       "rule C { meta: d = \"private rule D { condition: true }\" condition: true }",
       {{"C", "rule C { meta: d = \"private rule D { condition: true }\" condition: true }"}}},
      {"my_rule E { }\nrule{ }\nrule\tF\n{ condition: true }", {{"F", "rule\tF\n{ condition: true }"}}},
      {"privaterule P { } rule Q { }", {{"Q", "rule Q { }"}}},
      // A body left open ends the list.
      {"rule Open { condition: true\nrule After { condition: true }", {}},
      {"rule Done { condition: true } rule Open { strings: $h = { AB condition: $h }",
       {{"Done", "rule Done { condition: true }"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(definitions(c.text), c.expected) << c.text;
  }
}

TEST(BodyEnd, ClosesTheFirstBrace) {
  EXPECT_EQ(body_end("rule A { strings: $h = { 01 } condition: $h } tail"), 45u);
  EXPECT_EQ(body_end("rule A { condition: \"}\" }"), 25u);
  EXPECT_EQ(body_end("rule A { condition: true"), std::string_view::npos);
  EXPECT_EQ(body_end("rule A"), std::string_view::npos);
}

} // namespace
} // namespace cti::yara
