#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "util/bounded_json.hpp"
#include "util/json_error.hpp"
#include "util/strict_json.hpp"

namespace cti::json {
namespace {

// `depth` arrays, each holding the next, around `inner`.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(BoundedJson, NestingIsBoundedWithAClearErrorAndNoCrash) {
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {nested(k_max_depth, "1"), true},
      {nested(k_max_depth + 1, "1"), false},
      {std::string(k_max_depth, '[') + R"({"a":1})" + std::string(k_max_depth, ']'), false},
      {std::string(k_max_depth - 1, '[') + R"({"a":1})" + std::string(k_max_depth - 1, ']'), true},
      // Unclosed, as an attacker sends it: refused at the bound, long before the end.
      {std::string(50'000, '['), false},
      {std::string(25'000, '[') + std::string(25'000, '{'), false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_bounded(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.text.substr(0, 20) << " of " << c.text.size();
    if (!c.parses) {
      EXPECT_EQ(parsed.error().message, "JSON nested deeper than 512 levels");
    }
  }
  // A document within the bound can be written out again, which walks it recursively.
  EXPECT_EQ(parse_bounded(nested(k_max_depth, "1"))->dump(), nested(k_max_depth, "1"));
}

TEST(BoundedJson, OtherFaultsKeepTheParsersMessage) {
  for (const std::string text : {R"({"a":1} x)", "", "<html>", R"({"a":})", "[1,2"}) {
    std::string library;
    try {
      const auto parsed = nlohmann::json::parse(text);
      ADD_FAILURE() << "parsed: " << parsed.dump();
    } catch (const nlohmann::json::exception& e) {
      library = error_text(e);
    }
    ASSERT_FALSE(library.empty()) << text;
    EXPECT_EQ(parse_bounded(text).error().message, library) << text;
  }
  EXPECT_EQ(parse_bounded(R"({"a":[1,2]})")->at("a").size(), 2u);
}

// Written without the document, a text comes out as the parsed document writes itself, or not at
// all where it does not parse.
TEST(BoundedJson, ATextIsWrittenCompactlyAsItsDocumentWouldBe) {
  const std::string texts[] = {
      R"({"z":1,"a":{"y":[3,{"d":null,"c":true}],"b":false},"m":"x"})",
      R"( { "k" : 1 , "k" : 2 , "a" : [ ] , "e" : { } } )",
      R"({"a":{"x":1},"b":[{"d":1,"c":2}],"a":2})",
      R"({"a":1,"b":{"c":[1,{"d":2,"e":3}]},"c":"in order"})",
      R"({"é":1,"z":2,"E":3,"":4,"a\"b":5,"a\\b":6,"\u0001":7})",
      R"(["\u00e9\ud83d\ude00","tab\there","quote\"","slash\/","\u0000","\u001f","\u007f"])",
      R"([0,-1,18446744073709551615,-9223372036854775808,1.0,1.5e-7,1e100,-0.0,0.1,12345678901234567890.5])",
      R"("top-level text")",
      "17",
      "null",
      "[]",
      "{}",
      std::string(k_max_depth - 1, '[') + R"({"b":2,"a":1})" + std::string(k_max_depth - 1, ']'),
      nested(k_max_depth, "1"),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const auto parsed = parse_bounded(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    std::string out = "before ";
    ASSERT_TRUE(append_compact(text, out));
    EXPECT_EQ(out, "before " + parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // Documents of every shape, their keys drawn from a few so that they repeat and come in any order.
  std::mt19937 draw(7);
  const std::function<std::string(int)> value = [&](int depth) -> std::string {
    const auto pick = std::uniform_int_distribution<int>(0, depth > 4 ? 3 : 5)(draw);
    if (pick == 0) {
      return std::to_string(static_cast<int>(draw() % 2000) - 1000);
    }
    if (pick == 1) {
      return R"("t\u00e9)" + std::to_string(draw() % 10) + "\"";
    }
    if (pick == 2) {
      return draw() % 2 == 0 ? "null" : "1.25e3";
    }
    if (pick == 3) {
      return "true";
    }
    std::string text = pick == 4 ? "[" : "{";
    for (unsigned i = 0, n = draw() % 5; i < n; ++i) {
      text += i > 0 ? "," : "";
      text += pick == 4 ? value(depth + 1)
                        : "\"" + std::string(1, static_cast<char>('a' + draw() % 4)) + "\":" + value(depth + 1);
    }
    return text + (pick == 4 ? "]" : "}");
  };
  for (int i = 0; i < 300; ++i) {
    const std::string text = "{\"z\":" + value(0) + ",\"a\":" + value(0) + "}";
    std::string out;
    ASSERT_TRUE(append_compact(text, out)) << text;
    EXPECT_EQ(out, parse_bounded(text)->dump()) << text;
  }
  for (const std::string& text :
       {std::string(R"({"a":1} x)"), std::string(), std::string(R"({"a":})"), std::string("[1,2"),
        std::string("[\"\xFF not UTF-8\"]"), nested(k_max_depth + 1, "1"), std::string(50'000, '[')}) {
    std::string out = "kept";
    EXPECT_FALSE(append_compact(text, out)) << text.substr(0, 20);
    EXPECT_EQ(out, "kept");
  }
}

TEST(BoundedJson, AStreamedMemberHandsOnEachElementAndLeavesItsArrayEmpty) {
  std::vector<std::string> seen;
  const ElementSink keep = [&](nlohmann::json element) -> Result<void> {
    seen.push_back(element.dump());
    return {};
  };
  // Only the top-level member is streamed; a member of the same name deeper down stays put.
  const auto document = parse_bounded(
      R"({"more":true,"objects":[{"id":"a","objects":[1]},7,"s",[],{"x":{"y":[null]}}],"next":"n","o":{"objects":[2]}})",
      "objects", keep);
  ASSERT_TRUE(document) << document.error().message;
  EXPECT_EQ(document->dump(), R"({"more":true,"next":"n","o":{"objects":[2]},"objects":[]})");
  EXPECT_EQ(seen,
            (std::vector<std::string>{R"({"id":"a","objects":[1]})", "7", "\"s\"", "[]", R"({"x":{"y":[null]}})"}));

  // A refusal of the sink ends the parse with it, after the elements before it.
  seen.clear();
  const ElementSink refuse_second = [&](nlohmann::json element) -> Result<void> {
    seen.push_back(element.dump());
    return seen.size() == 2 ? fail("second refused") : Result<void>{};
  };
  EXPECT_EQ(parse_bounded(R"({"objects":[1,2,3]})", "objects", refuse_second).error().message, "second refused");
  EXPECT_EQ(seen.size(), 2u);

  // The parser's faults and the depth bound hold inside the streamed elements.
  EXPECT_EQ(parse_bounded(R"({"objects":[{"a":}]})", "objects", keep).error().message,
            parse_bounded(R"({"objects":[{"a":}]})").error().message);
  EXPECT_EQ(parse_bounded(R"({"objects":[)" + nested(k_max_depth) + "]}", "objects", keep).error().message,
            "JSON nested deeper than 512 levels");
  // Another shape of document is parsed whole.
  EXPECT_EQ(parse_bounded(R"([{"objects":[1]}])", "objects", keep)->dump(), R"([{"objects":[1]}])");
}

TEST(BoundedJson, TheStrictReaderPlacesTheBound) {
  EXPECT_EQ(Reader::parse(std::string(50'000, '[')).error().message,
            "JSON nested deeper than 512 levels at line 1 column 513");
  EXPECT_EQ(Reader::parse("{\"a\":\n" + nested(k_max_depth)).error().message,
            "JSON nested deeper than 512 levels at line 2 column 512");
  EXPECT_TRUE(Reader::parse(nested(k_max_depth)));
}

} // namespace
} // namespace cti::json
