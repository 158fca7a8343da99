#include <gtest/gtest.h>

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
