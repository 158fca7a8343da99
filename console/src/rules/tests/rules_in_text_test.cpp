#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "rules/rules_in_text.hpp"
#include "store/tests/store_fixture.hpp"
#include "yara_compile.hpp"

namespace cti::rules {
namespace {

using Rules = std::vector<std::string>;

TEST(NormalizeNewlines, OneLineEndNoTrailingBlanksTrimmed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"\n  a  \r\n\tb\t\rc \n\n", "a\n\tb\nc"},
      {"  x\n    y  ", "x\n    y"},
      {"a\r\r\nb", "a\n\nb"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_newlines(input), expected) << input;
    EXPECT_EQ(normalize_newlines(expected), expected);
  }
}

const std::string k_yara = "rule Evil_1 {\n  meta:\n    a = 1\n  strings:\n    $s = \"x\"\n  condition:\n    $s\n}";

TEST(FindYaraBlocks, CutsAtTheBraceAfterTheConditionAndTestsHeaderAndContent) {
  struct Case {
    std::string text;
    Rules expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"Prose.\n" + k_yara + " and prose after it.\nMore.", {k_yara}},
      {k_yara + "\n\n" + k_yara, {k_yara}},
      // Without a condition the rule ends with its body, braces of strings and comments aside.
      {"rule A { strings: $1 = \"a\" }\ntext\nrule B { meta: x }",
       {"rule A { strings: $1 = \"a\" }", "rule B { meta: x }"}},
      {"rule C {\n strings:\n  $h = { 4D 5A }\n  $s = \"}\\\"}\" // }\n  /* } */\n}\nprose }",
       {"rule C {\n strings:\n  $h = { 4D 5A }\n  $s = \"}\\\"}\" // }\n  /* } */\n}"}},
      // A body that is never closed runs to the next header or the end, but never past the end
      // of its code block.
      {"rule D { strings: $1 = \"a\"\nmore", {"rule D { strings: $1 = \"a\"\nmore"}},
      {"```\nrule E {\n strings:\n  $1 = \"a\"\n```\n\nprose }\n\n```\ncondition: }\n```",
       {"rule E {\n strings:\n  $1 = \"a\""}},
      {"```\nrule F {\n condition:\n```\n}", {"rule F {\n condition:"}},
      {"RULE Upper { condition: true }", {"RULE Upper { condition: true }"}},
      {"rule\nLines { condition: true }", {}},
      {"global rule G { condition: true }", {"global rule G { condition: true }"}},
      {"rule NoWords { true }", {}},
      {"rule Digest { sha256 }", {"rule Digest { sha256 }"}},
      {"rule Crlf {\r\n condition:\r\n  true\r\n}", {"rule Crlf {\n condition:\n  true\n}"}},
      // "condition:" and "}" in meta values, strings, regular expressions and comments are text.
      {"rule M {\n meta:\n  d = \"condition: see }\"\n strings:\n  $r = /a{2}\\/}/ // }\n  /* condition: } */\n"
       " condition:\n  $r and pe.sections[0].name matches /}/ /* } */\n}\nprose }",
       {"rule M {\n meta:\n  d = \"condition: see }\"\n strings:\n  $r = /a{2}\\/}/ // }\n  /* condition: } */\n"
        " condition:\n  $r and pe.sections[0].name matches /}/ /* } */\n}"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_yara_blocks(c.text), c.expected) << c.text;
  }
}

// A rule written on one line is kept, whatever blanks part its words and sections; the lines of
// a rule run together, as a page's prose gives them when it draws a rule without its line breaks,
// are no rule: the page's code block gives the rule with its lines. A code block draws its lines
// as written, so there any rule on one line is kept, whatever the blanks beside its section words.
TEST(FindYaraBlocks, CompactRulesAreKeptAndLinesRunTogetherAreNot) {
  const std::vector<std::string> compact = {
      "rule X {condition: true}",
      "rule X {strings: $a = \"x\" condition: $a}",
      "rule X { strings: $a = \"x\" condition: $a }",
      "rule X {  condition: true}",
      "rule X {\tcondition: true}",
      "rule X { strings: $a = \"x\"  condition: $a }",
      "rule X { strings: $a = \"x\"\tcondition:\t$a }",
      "rule X {  condition:  true  }",
      "rule X{meta: author = \"me\" condition: true}",
      "rule X {strings:$a=\"x\" condition:$a}",
      "rule X : tag { meta: a = 1 strings: $h = { 4D 5A } $r = /ab+c/ condition: $h or $r }",
      "rule\tX { condition: true }",
      "private\trule  X { condition: true }",
      // Section words inside strings and comments are text.
      "rule X { strings: $a = \"x  condition:\" /* a\tmeta: */ condition: $a }",
  };
  for (const std::string& rule : compact) {
    EXPECT_EQ(test::yara_compile_errors(rule), "") << rule;
    EXPECT_EQ(find_yara_blocks("Prose.\n" + rule + "\nMore prose."), Rules{rule}) << rule;
  }
  const std::string drawn = "rule D\n{\n  strings:\n    $a = \"x\"\n  condition:\n    $a\n}";
  const std::vector<std::string> joined = {
      // Each line's indentation kept, in blanks or tabs; the section's lines deeper.
      "rule D {  strings:    $a = \"x\"  condition:    $a}",
      "rule D{\tstrings:\t\t$a = \"x\"\tcondition:\t\t$a}",
      "rule D {    meta:        author = \"lab\"    strings:        $s1 = \"evil.dll\"    condition:        $s1}",
      "rule D {  condition:    true}",
      // Each line trimmed: a section word touches the code of the line before.
      "rule D{strings:$a = \"x\"condition:$a}",
      "rule D {\nstrings: $h = { 4D 5A }condition: $h }",
  };
  for (const std::string& rule : joined) {
    EXPECT_EQ(find_yara_blocks(rule), Rules{}) << rule;
    EXPECT_EQ(find_yara_blocks(rule + "\n\n```\n" + drawn + "\n```"), Rules{drawn}) << rule;
    EXPECT_EQ(find_yara_blocks("```\n" + drawn + "\n```\n\n" + rule), Rules{drawn}) << rule;
  }
  // In a code block, or in a text that keeps every line where its source draws it (a report's):
  // more blanks after a section word than before it, tabs and blanks mixed, and the shapes above.
  std::vector<std::string> in_code_blocks = {
      "rule C5 { strings:  $a = \"x\"  condition:   $a }",
      "rule C6 {\tstrings:\t\t$a = \"x\"\tcondition:\t\t$a}",
      "rule C7 {  condition:   true }",
      "rule C8 { \tmeta:  a = 1\t strings: \t$a = \"x\"   condition:\t \t$a\t}",
      "private rule C9 {\tcondition:\t\ttrue }",
  };
  in_code_blocks.insert(in_code_blocks.end(), joined.begin(), joined.end());
  for (const std::string& rule : in_code_blocks) {
    EXPECT_EQ(test::yara_compile_errors(rule), "") << rule;
    EXPECT_EQ(find_yara_blocks("Prose.\n\n```\n" + rule + "\n```\n\nMore prose."), Rules{rule}) << rule;
    EXPECT_EQ(find_yara_blocks("Prose.\n" + rule + "\nMore prose.", ProseLines::kept), Rules{rule}) << rule;
  }
  EXPECT_EQ(find_yara_blocks("import \"pe\"import \"math\"rule D { condition: pe.is_pe }"), Rules{});
}

// Every header a rule is written with: "private", "global", both in either order, any blanks
// between. Each rule is named and stored, and a rule that names it takes it, after the imports
// of its block; every rule stored compiles.
TEST(FindYaraBlocks, EveryHeaderFormIsARule) {
  const std::string uses = "rule Uses {\n  strings:\n    $a = \"x\"\n  condition:\n    Helper and $a\n}";
  for (const std::string header : {"rule", "private rule", "global rule", "global private rule", "private global rule",
                                   "global \t private  rule", "private\tglobal rule"}) {
    const std::string helper = header + " Helper {\n  condition:\n    pe.is_pe\n}";
    const Rules found = find_yara_blocks("import \"pe\"\n\n" + helper + "\n\nThe rule below names it.\n\n" + uses);
    Rules expected = {"import \"pe\"\n\n" + helper, "import \"pe\"\n\n" + helper + "\n\n" + uses};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << header;
    for (const std::string& rule : found) {
      EXPECT_EQ(test::yara_compile_errors(rule), "") << rule;
      EXPECT_EQ(yara_rule_name(rule), rule.ends_with(uses) ? "Uses" : "Helper") << rule;
    }
  }
}

// A rule compiles only with the modules and files it uses: it keeps the import and include lines
// above it in its code block, as the page writes them when they lead straight to it.
TEST(FindYaraBlocks, ARuleKeepsTheImportsAboveItInItsCodeBlock) {
  struct Case {
    std::string text;
    Rules expected;
  };
  const std::vector<Case> cases = {
      {"import \"pe\"\nrule P1 { condition: true }\nprivate rule P2 { condition: pe.is_pe }",
       {"import \"pe\"\n\nprivate rule P2 { condition: pe.is_pe }", "import \"pe\"\nrule P1 { condition: true }"}},
      {"```\n  import \"pe\"  \r\ninclude \"common.yar\"\n\n// the loader\nrule L { condition: pe.is_pe }\n```",
       {"import \"pe\"\ninclude \"common.yar\"\n\n// the loader\nrule L { condition: pe.is_pe }"}},
      // Lines named twice are given once; an import below a rule is not the rule's.
      {"import \"pe\"\nrule A { condition: true }\nimport \"math\"\nimport \"pe\"\nrule B { condition: $1 }",
       {"import \"pe\"\nimport \"math\"\n\nrule B { condition: $1 }", "import \"pe\"\nrule A { condition: true }"}},
      // Another code block's imports, and lines that only look like imports, are not.
      {"```\nimport \"pe\"\n```\n\n```\nrule C { condition: true }\n```", {"rule C { condition: true }"}},
      {"import pe\nimport \"a\" \"b\"\nimported \"x\"\nrule D { condition: true }", {"rule D { condition: true }"}},
      {"Import \"pe\"\nrule E { condition: true }", {"rule E { condition: true }"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_yara_blocks(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(yara_rule_name("import \"pe\"\n\nrule Named { condition: true }"), "Named");
}

// Thousands of imports above thousands of rules: each rule takes a bounded set of them (taking
// all, the rules found would hold over 300 MB).
TEST(FindYaraBlocks, ManyImportsAboveManyRulesStayBounded) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += fmt::format("import \"m{}\"\n", i);
  }
  for (int i = 0; i < 5000; ++i) {
    text += fmt::format("rule R{} {{ condition: $1 }}\n", i);
  }
  std::size_t bytes = 0;
  for (const std::string& rule : find_yara_blocks(text)) {
    bytes += rule.size();
  }
  EXPECT_LT(bytes, 16 * text.size());
}

// A rule that names rules before it (a private helper, a set of rules) takes them with it, and
// those they name, so that it compiles on its own; names that are text, string identifiers or
// module fields name no rule, and a rule that names one the text does not hold above it is kept as
// written.
TEST(FindYaraBlocks, ARuleTakesTheRulesItNames) {
  struct Case {
    std::string text;
    Rules expected;
  };
  const std::string helper = "private rule Helper { condition: uint16(0) == 0x5A4D }";
  const std::string uses = "rule R {\n strings:\n  $a = \"x\"\n condition:\n  Helper and $a\n}";
  const std::string a = "rule Net_A { condition: true }";
  const std::string b = "rule Net_B { condition: false }";
  const std::string other = "rule Other { condition: true }";
  const std::string any = "rule Any { condition: any of (Net_*) }";
  const std::string pair = "rule Pair { condition: 1 of (Net_A, Other) }";
  const std::string base = "private rule Base { condition: filesize > 10 }";
  const std::string mid = "private rule Mid { condition: Base }";
  const std::string top = "rule Top { condition: Mid and filesize < 1MB }";
  const std::string text_names =
      "rule Texts {\n meta:\n  d = \"Helper\"\n strings:\n  $Helper = \"Helper\"\n  $r = /Helper/\n condition:\n"
      "  $Helper or #Helper > 1 or @Helper[1] == 0 or $r or math.Helper(0) or Helper_2 or 0xHelper // Helper\n"
      "  /* Helper */ or \"Helper\" matches /Helper/\n}";
  const std::vector<Case> cases = {
      // As the page writes them, from the imports above the first, when nothing else stands
      // between.
      {"import \"pe\"\n\n" + helper + "\n\n" + uses,
       {"import \"pe\"\n\n" + helper, "import \"pe\"\n\n" + helper + "\n\n" + uses}},
      {"```\n" + helper + "\nimport \"math\"\n// R\n" + uses + "\n```",
       {helper, helper + "\nimport \"math\"\n// R\n" + uses}},
      // Sets by prefix and by list: each rule named, in the order written, without what lies
      // between.
      {a + "\n" + b + "\n" + other + "\n" + any + "\n" + pair,
       {a + "\n\n" + b + "\n\n" + any, a + "\n\n" + other + "\n\n" + pair, a, b, other}},
      // A chain: the rules a named rule names come too.
      {base + "\n// the middle\n" + mid + "\n\n" + top,
       {base, base + "\n// the middle\n" + mid, base + "\n// the middle\n" + mid + "\n\n" + top}},
      // Imports above the rule are listed once before the rules it takes when these are apart.
      {"import \"pe\"\n" + helper + "\n" + other + "\nimport \"math\"\n" + uses,
       {"import \"pe\"\n" + helper, "import \"pe\"\n\n" + other,
        "import \"pe\"\nimport \"math\"\n\n" + helper + "\n\n" + uses}},
      // Another code block's rule is taken, after the imports of the rule's own block; a rule
      // below and the rule itself are not.
      {"```\n" + helper + "\n```\n\n```\nimport \"math\"\n" + uses +
           "\nrule Later { condition: Later or After }\n"
           "rule After { condition: true }\n```",
       {helper, "import \"math\"\n\nrule After { condition: true }",
        "import \"math\"\n\nrule Later { condition: Later or After }", "import \"math\"\n\n" + helper + "\n\n" + uses}},
      {"rule Helper { condition: true }\n" + text_names, {"rule Helper { condition: true }", text_names}},
  };
  for (const Case& c : cases) {
    Rules expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(find_yara_blocks(c.text), expected) << c.text;
  }
  EXPECT_EQ(yara_rule_name(helper + "\n\n" + uses), "R");
  EXPECT_EQ(yara_rule_name(helper + "\n\nRULE R { condition: Helper }"), "yara_rule");
}

// Rules written one after another on a line, in a code block, in prose or in a report's text: each
// is found, named and stored, a rule after the first taking the rules it names and the imports
// that open the line; every rule stored compiles. A "}" that ends no rule (in a string, a comment,
// prose), or one that touches the next word, starts none.
TEST(FindYaraBlocks, RulesAfterTheFirstOnALineAreFound) {
  struct Case {
    std::string line;
    std::vector<std::pair<std::string, std::string>> expected; // name, rule
  };
  const std::string h1 = "private rule H1 { condition: filesize < 10 }";
  const std::string u1 = "rule U1 { condition: H1 }";
  const std::string c12 = "rule C12 { condition: pe.is_pe }";
  const std::string a = "rule A { strings: $a = \"a\" condition: $a }";
  const std::string b = "rule B\t{ condition: true }";
  const std::string g = "global private rule G { condition: filesize > 0 }";
  const std::vector<Case> cases = {
      {h1 + " " + u1, {{"H1", h1}, {"U1", h1 + " " + u1}}},
      {"import \"pe\" " + c12, {{"C12", "import \"pe\" " + c12}}},
      {"import \"pe\"\timport \"math\"  " + c12 + " rule E { condition: math.entropy(0, filesize) > 7 and C12 }",
       {{"C12", "import \"pe\"\timport \"math\"  " + c12},
        {"E",
         "import \"pe\"\timport \"math\"  " + c12 + " rule E { condition: math.entropy(0, filesize) > 7 and C12 }"}}},
      {a + "  " + b + "\t" + "rule C { condition: A or B }",
       {{"A", a}, {"B", b}, {"C", a + "  " + b + "\trule C { condition: A or B }"}}},
      {g + " private global rule P { condition: G }", {{"G", g}, {"P", g + " private global rule P { condition: G }"}}},
      {"private rule H2 {\n condition: filesize < 10\n} rule U2 {\n condition: H2\n}",
       {{"H2", "private rule H2 {\n condition: filesize < 10\n}"},
        {"U2", "private rule H2 {\n condition: filesize < 10\n} rule U2 {\n condition: H2\n}"}}},
      {"rule S { meta: d = \"} rule X { condition: true }\" condition: true } // } rule Y { condition: true }",
       {{"S", "rule S { meta: d = \"} rule X { condition: true }\" condition: true }"}}},
      {a + "rule Z { condition: A }", {{"A", a}}},
      // A rule after the first ends where its body closes, braces of a hex string within.
      {a + " rule H { strings: $h = { 4D 5A } condition: $h } rule Y { condition: H }",
       {{"A", a},
        {"H", "rule H { strings: $h = { 4D 5A } condition: $h }"},
        {"Y", "rule H { strings: $h = { 4D 5A } condition: $h } rule Y { condition: H }"}}},
      // A rule whose header is inside a sentence is none, nor is the one after it.
      {"Hunters can use " + h1 + " " + u1 + " on disk.", {}},
      {"The set {a, b} rule X { condition: true }", {}},
  };
  for (const Case& c : cases) {
    Rules expected;
    for (const auto& [name, rule] : c.expected) {
      expected.push_back(rule);
    }
    std::sort(expected.begin(), expected.end());
    for (const auto& [text, prose] : {std::pair{"Prose.\n\n```\n" + c.line + "\n```\n", ProseLines::may_run_together},
                                      std::pair{"Prose.\n" + c.line + "\nMore prose.", ProseLines::may_run_together},
                                      std::pair{"Prose.\n" + c.line + "\nMore prose.", ProseLines::kept}}) {
      EXPECT_EQ(find_yara_blocks(text, prose), expected) << text;
    }
    for (const auto& [name, rule] : c.expected) {
      EXPECT_EQ(yara_rule_name(rule), name) << rule;
      EXPECT_EQ(test::yara_compile_errors(rule), "") << rule;
    }
  }
  // One whose body stays open is read as on a line of its own, and ends the line's rules.
  const std::string open = " rule O { condition: A or { rule Q { condition: true }";
  EXPECT_EQ(find_yara_blocks("```\n" + a + open + " rule R { condition: true }\n```"), (Rules{a, a + open}));
}

// A rule takes the rules it names and the imports of the modules it uses from the whole text
// before it, whatever code blocks and paragraphs part them, in every header form: the helper's
// imports, the helper, then the rule. Imports after the rule, fields that read like modules and
// rules the text does not give are not taken; an import the rule's block gives is not repeated.
// Every rule stored compiles, but the one that names a rule nowhere published.
TEST(FindYaraBlocks, ARuleTakesWhatItNeedsFromEarlierCodeBlocks) {
  const std::string uses = "rule Uses {\n  strings:\n    $a = \"x\"\n  condition:\n    Helper and $a\n}";
  for (const std::string header : {"rule", "private rule", "global rule", "global private rule", "private global rule",
                                   "private\tglobal  rule", "global\nprivate\nrule"}) {
    const std::string helper = header + " Helper {\n  condition:\n    pe.is_pe\n}";
    const std::string imported = "import \"pe\"\n\n" + helper;
    Rules expected = {imported, imported + "\n\n" + uses};
    std::sort(expected.begin(), expected.end());
    const std::string import_block = "```\nimport \"pe\"\n```\n\nThe helper:\n\n";
    for (const std::string& text : {
             import_block + "```\n" + helper + "\n```\n\nAnd the rule that uses it:\n\n```\n" + uses + "\n```",
             import_block + "```\n" + helper + "\n```\n\nAnd the rule that uses it:\n\n" + uses + "\n",
             "import \"pe\"\n\nThe helper:\n\n" + helper + "\n\nAnd the rule:\n\n```\n" + uses + "\n```",
         }) {
      const Rules found = find_yara_blocks(text);
      EXPECT_EQ(found, expected) << text;
      for (const std::string& rule : found) {
        EXPECT_EQ(test::yara_compile_errors(rule), "") << rule;
        EXPECT_EQ(yara_rule_name(rule), rule.ends_with(uses) ? "Uses" : "Helper") << rule;
      }
    }
  }
  const std::string entropy = "private rule Packed { condition: math.entropy(0, filesize) > 7 }";
  const std::string sections = "rule Sections { condition: Packed and for any section in pe.sections : "
                               "(section.name == \".text\") }";
  struct Case {
    std::string text;
    Rules expected;
    bool compiles = true;
  };
  const std::vector<Case> cases = {
      {"```\nimport \"pe\"\n```\n\n```\nimport \"math\"\n" + entropy + "\n```\n\n```\n" + sections + "\n```",
       {"import \"math\"\n" + entropy, "import \"pe\"\nimport \"math\"\n\n" + entropy + "\n\n" + sections}},
      {"```\nimport \"pe\"\n```\n\n```\nimport \"pe\"\nrule P { condition: pe.is_pe }\n```",
       {"import \"pe\"\nrule P { condition: pe.is_pe }"}},
      {"```\nrule P { condition: pe.is_pe }\n```\n\n```\nimport \"pe\"\n```",
       {"rule P { condition: pe.is_pe }"},
       false},
      {"```\nimport \"pe\"\n```\n\n```\nrule M { condition: Missing and pe.is_pe }\n```",
       {"import \"pe\"\n\nrule M { condition: Missing and pe.is_pe }"},
       false},
  };
  for (const Case& c : cases) {
    Rules expected = c.expected;
    std::sort(expected.begin(), expected.end());
    const Rules found = find_yara_blocks(c.text);
    EXPECT_EQ(found, expected) << c.text;
    for (const std::string& rule : found) {
      EXPECT_EQ(test::yara_compile_errors(rule).empty(), c.compiles) << rule;
    }
  }
}

// A chain of thousands of rules, each naming the one above: a rule takes at most 32 others, and
// one that would need more is kept as written.
TEST(FindYaraBlocks, ManyNamedRulesStayBounded) {
  std::string text = "rule R0 { condition: true }\n";
  for (int i = 1; i < 5000; ++i) {
    text += fmt::format("rule R{} {{ condition: R{} }}\n", i, i - 1);
  }
  const Rules found = find_yara_blocks(text);
  std::size_t bytes = 0;
  for (const std::string& rule : found) {
    bytes += rule.size();
  }
  EXPECT_LT(bytes, 40 * text.size());
  EXPECT_EQ(std::count(found.begin(), found.end(), "rule R33 { condition: R32 }"), 1);
  EXPECT_EQ(std::count(found.begin(), found.end(), "rule R32 { condition: R31 }"), 0);
}

TEST(RuleNames, YaraSnortAndSigma) {
  EXPECT_EQ(yara_rule_name(k_yara), "Evil_1");
  EXPECT_EQ(yara_rule_name("private rule P { condition: true }"), "P");
  EXPECT_EQ(yara_rule_name("RULE Upper { condition: true }"), "yara_rule");

  EXPECT_EQ(snort_rule_name(R"(alert tcp any any -> any any (msg:" x "; sid:1;))"), "x");
  EXPECT_EQ(snort_rule_name("alert tcp any any -> any any (content:\"a\"; SID : 17 ;)"), "sid:17");
  EXPECT_EQ(snort_rule_name("alert tcp any any -> any any (content:\"a\";)"), "snort_rule");
  EXPECT_EQ(snort_rule_name("alert tcp any any -> any any (xmsg:\"no\"; sid:2;)"), "sid:2");

  EXPECT_EQ(sigma_rule_name("title: '  Quoted title '\ndetection: {}"), "Quoted title");
  // A title that is not a string, or YAML that does not read, falls back to the title line.
  EXPECT_EQ(sigma_rule_name("title: 42\ndetection: {}"), "42");
  EXPECT_EQ(sigma_rule_name("title: Dup\ntitle: Again\ndetection: {}"), "Dup");
  EXPECT_EQ(sigma_rule_name("logsource: {}\ndetection: {}"), "sigma_rule");
}

TEST(LooksLikeSigma, OneYamlMappingWithDetectionAndTitleOrLogsource) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"title: t\ndetection:\n  sel: x", true},
      {"detection:\n  sel: x\nlogsource: {}", true},
      {"\n  detection: x\n  \"title\": t", true},
      {"title: t\nDetection: x", false},           // the line test is case-sensitive
      {"title: t\n detection: x", false},          // nested under title: not a top-level key
      {"title: t\ndetection: x\ntitle: u", false}, // a repeated key is not YAML
      {"title: t\ndetection: x\n---\ntitle: u", false},
      {"title: [t\ndetection: x", false},
      {"- title: t\ndetection: x", false},
      {"other: t\ndetection: x", false},
      {"1: t\ndetection: x\n\"1\": u\nlogsource: {}", true}, // an integer key and a string key
      // Lines printed without their indents: nothing left under "detection:".
      {"title: t\ndetection:\nselection:\n\nImage: x.exe\ncondition: selection", false},
      {"title: t\ndetection:", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(looks_like_sigma(text), expected) << text;
  }
}

const std::string k_sigma = "title: Suspicious Thing\nlogsource:\n  product: windows\ndetection:\n  sel:\n    "
                            "Image: x.exe\n  condition: sel";

TEST(FindSigmaBlocks, FencesTitleBlocksAndDetectionWindows) {
  struct Case {
    std::string text;
    Rules expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"Intro\n```yml\n" + k_sigma + "\n```\nOutro", {k_sigma}},
      // A fence marked YAML in capitals is no fence; the title block still finds the rule.
      {"```YAML\n" + k_sigma + "\n```", {k_sigma}},
      {"Text\n" + k_sigma + "\n---\nmore: yaml", {k_sigma}},
      // The title block ends before a YARA or Snort line, and so does the window around
      // "detection:", though the line would read as YAML.
      {k_sigma + "\nrule X { condition: true }", {k_sigma}},
      {k_sigma + "\nalert tcp any any", {k_sigma}},
      {k_sigma + "\r\n", {k_sigma}},
      // A block that starts with another key gives the whole block, not its title block again.
      {"```yaml\nid: 1\n" + k_sigma + "\n```", {"id: 1\n" + k_sigma}},
      {"```yaml\nlogsource: {}\ndetection:\n  a: b\n```", {"logsource: {}\ndetection:\n  a: b"}},
      // Prose after a rule in its code block is not part of it; its list items and comments are.
      {"```\n" + k_sigma + "\ntags:\n- attack.t1059\n# tuned\n\nThis rule flags the loader.\n```",
       {k_sigma + "\ntags:\n- attack.t1059\n# tuned"}},
      {"```\n" + k_sigma + "\nNote: tune it before use.\n```", {k_sigma}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_sigma_blocks(c.text), c.expected) << c.text;
  }
}

TEST(FindSigmaBlocks, DetectionWindowReachesFortyLinesBackAndStopsAtTwoBlankLines) {
  // "logsource:" 41 lines above "detection:" is outside the window; 40 lines above, inside.
  const auto rule_with_gap = [](int gap) {
    std::string text = "logsource: {}\n";
    for (int i = 1; i < gap; ++i) {
      // Appended piece by piece: GCC 12 warns falsely of an overlapping copy in "k" + std::string.
      text += 'k';
      text += std::to_string(i);
      text += ": v\n";
    }
    return text + "detection:\n  a: b\n  c: d\n\n\nafter: x";
  };
  const Rules near = find_sigma_blocks(rule_with_gap(40));
  ASSERT_EQ(near.size(), 1u);
  EXPECT_TRUE(near[0].starts_with("logsource: {}\nk1: v"));
  EXPECT_TRUE(near[0].ends_with("  c: d"));
  EXPECT_EQ(find_sigma_blocks(rule_with_gap(41)), Rules{});
}

// A window around "detection:" starts at the first key of a rule: prose above it that reads as
// YAML is not glued on, whether or not the rule has a title; nor is prose below it.
TEST(FindSigmaBlocks, AWindowStartsAtTheFirstKeyOfTheRule) {
  const std::string untitled = "logsource:\n  product: windows\ndetection:\n  sel:\n    Image: x.exe\n  condition: sel";
  struct Case {
    std::string text;
    Rules expected;
  };
  const std::vector<Case> cases = {
      {"Appendix: detection content\nThe Sigma rule below flags the loader:\n" + k_sigma, {k_sigma}},
      {"Appendix: detection content\n" + untitled + "\nSee: the vendor's notes", {untitled}},
      {"The rule:\nid: 1\n" + k_sigma, {"id: 1\n" + k_sigma}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_sigma_blocks(c.text), c.expected) << c.text;
  }
}

TEST(FindSnortRules, ActionProtocolAndBalancedParentheses) {
  struct Case {
    std::string text;
    Rules expected;
  };
  const std::string one = R"(alert tcp any any -> any any (msg:"x"; sid:1;))";
  const std::vector<Case> cases = {
      {"", {}},
      {"See:\n  " + one + "  \r\nDone", {one}},
      {one + "\n" + one, {one}},
      {"alert http any any -> any any (\n  content:\"a\";\n  sid:2;)\nalert udp x (sid:3;)",
       {"alert http any any -> any any (\n  content:\"a\";\n  sid:2;)", "alert udp x (sid:3;)"}},
      {"alert tcp a b (msg:\"x\"))\n" + one, {one}}, // more ")" than "(": the scan goes on
      // A parenthesis inside a quoted value is text: the rule ends at its own ")".
      {"alert http a b (msg:\"Eval (call\"; content:\"eval(\\\"\"; sid:5;)\n" + one,
       {"alert http a b (msg:\"Eval (call\"; content:\"eval(\\\"\"; sid:5;)", one}},
      // What follows the ")" that closes a rule on its line is not the rule's: another rule run
      // into it, or prose.
      {one + R"(alert tcp c d (msg:"y"; sid:2; rev:1;))", {one}},
      {"alert http a b (\n  sid:7;) flags the loader.", {"alert http a b (\n  sid:7;)"}},
      {"alert tcp a b (no options here)", {}},
      {"alert tcp a b (x;)", {"alert tcp a b (x;)"}},
      {"alert tcp a b (never closed;\nmore", {}},
      {"alert ftp (sid:4;)", {}}, // no text before the "("
      {"ALERT SMTP any any (sid:5;)", {"ALERT SMTP any any (sid:5;)"}},
      {"warn tcp a b (sid:6;)", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_snort_rules(c.text), c.expected) << c.text;
  }
}

// Texts meant to make a careless reader crash, recurse or run for ever: each finishes, and
// none of them is a rule (but for the title blocks of the repeated "detection:" lines).
TEST(RulesInText, HostileTextsFinish) {
  std::string detections;
  for (int i = 0; i < 3000; ++i) {
    detections += "detection:\n  a: b\ntitle: t\n";
  }
  std::string aliases = "title: &a [*a, *a]\ndetection: &b [*a, *b, *b]\n";
  for (int i = 0; i < 40; ++i) {
    aliases += fmt::format("x{0}: &c{0} [*b, *b, *b]\n", i);
  }
  const std::string one_line(1'000'000, 'a');
  struct Case {
    std::string text;
    Rules sigma;
  };
  const std::vector<Case> cases = {
      {std::string("title: t\ndetection: ").append(100'000, '['), {}},
      {detections, {"title: t\ndetection:\n  a: b"}},
      {aliases, {}},
      {one_line, {}},
      {"alert tcp " + one_line + " (" + std::string(1'000'000, '('), {}},
      {"rule " + one_line + "\n```yaml" + one_line, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_yara_blocks(c.text), Rules{});
    EXPECT_EQ(find_sigma_blocks(c.text), c.sigma);
    EXPECT_EQ(find_snort_rules(c.text), Rules{});
  }
  EXPECT_EQ(sigma_rule_name(aliases), "&a [*a, *a]");
}

// Pages built so that every line once started a long scan or a YAML read of a whole window:
// the rules beside them are found, and nothing stops at a work limit.
TEST(RulesInText, FloodsOfRuleStartsLeaveTheRulesBesideThemFound) {
  const std::string snort = R"(alert tcp any any -> any any (msg:"x"; sid:1;))";
  const auto repeated = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
      out += piece;
    }
    return out;
  };
  struct Case {
    std::string text;
    Rules sigma;
    Rules snort_rules;
  };
  const std::vector<Case> cases = {
      {repeated("detection: some words of a paragraph here\n\n", 20'000) + k_sigma, {k_sigma}, {}},
      {repeated("detection: \"quoted\" words, and it's fine\n", 20'000) + "\n\n" + k_sigma, {k_sigma}, {}},
      {"key:\n" + repeated("  detection: indented under one key\n", 20'000) + "\n\n" + k_sigma, {k_sigma}, {}},
      {"```yaml\n" + k_sigma + "\n```\n" + repeated("```yaml ", 20'000), {k_sigma}, {}},
      {repeated("alert tcp any any -> any any (never closed;\n", 20'000) + snort, {}, {snort}},
      {snort + "\n" + repeated("alert tcp any any -> any any (\n", 20'000) + repeated(")", 20'000), {}, {snort}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_sigma_blocks(c.text), c.sigma) << c.text.substr(0, 60);
    EXPECT_EQ(find_snort_rules(c.text), c.snort_rules) << c.text.substr(0, 60);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text.substr(0, 60);
  }
}

// A "detection:" line that a multi-line quoted or block value holds is no key: the window is read.
TEST(FindSigmaBlocks, ARepeatedDetectionLineInsideAMultiLineValueIsRead) {
  for (const std::string rule : {"logsource: \"Two\ndetection: lines\"\nproduct: x\ndetection:\n  a: b\n  c: d",
                                 "logsource: |\n  detection: one\n  detection: two\nproduct: x\ndetection:\n  a: b"}) {
    EXPECT_EQ(find_sigma_blocks(rule), Rules{rule});
  }
}

class ExtractRules : public store::testing::EmptyStore {
protected:
  void SetUp() override {
    store::testing::ItemSeed seed;
    seed.source = "s";
    seed.url = "https://x.example/1";
    id = add_item(seed);
  }
  std::int64_t id = 0;
};

TEST_F(ExtractRules, StoresEachKindOnceWithItsName) {
  const std::string text = "Intro\r\n" + k_yara + "\r\n```yaml\r\n" + k_sigma +
                           "\r\n```\r\nalert tcp any any -> any any (msg:\"Bad\"; sid:9;)\r\n";
  EXPECT_EQ(extract_rules_from_text(db, id, text).value(), 3u);
  EXPECT_EQ(extract_rules_from_text(db, id, text).value(), 0u);
  EXPECT_EQ(extract_rules_from_text(db, id, "").value(), 0u);

  auto rows = db.prepare("SELECT kind, name, content FROM artifacts ORDER BY id").value();
  std::vector<std::vector<std::string>> stored;
  while (rows.step().value()) {
    stored.push_back({rows.get_text(0).value(), rows.get_text(1).value(), rows.get_text(2).value()});
  }
  const std::vector<std::vector<std::string>> expected = {
      {"yara", "Evil_1", k_yara},
      {"sigma", "Suspicious Thing", k_sigma},
      {"snort", "Bad", "alert tcp any any -> any any (msg:\"Bad\"; sid:9;)"},
  };
  EXPECT_EQ(stored, expected);
}

TEST_F(ExtractRules, AFailedInsertEndsTheCallAndKeepsEarlierRows) {
  ok(db.exec("CREATE TRIGGER no_sigma BEFORE INSERT ON artifacts WHEN NEW.kind = 'sigma' "
             "BEGIN SELECT RAISE(ABORT, 'no sigma'); END"));
  const auto result = extract_rules_from_text(db, id, k_yara + "\n" + k_sigma + "\nalert tcp a b (sid:1;)");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("no sigma"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts WHERE kind = 'yara'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts"), 1);
}

} // namespace
} // namespace cti::rules
