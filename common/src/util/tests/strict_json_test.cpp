/*
 * Tests json::Reader, a strict reader. It parses the whole text first, and the caller then pulls
 * values through object, array and typed getters. object hands each key to a callback. The
 * callback reads the value and returns true, or returns false to have the reader skip it. Repeated
 * keys are refused by default. Errors name the offending value or key and the line and column.
 */
#include <gtest/gtest.h>

#include "util/strict_json.hpp"

namespace cti::json {
namespace {

// Reads {"name": string, "tags": [string], "note": string|null, "on": bool|null} strictly.
Result<std::string> read_doc(std::string text) {
  // TRY_ASSIGN returns the error from read_doc at once if parsing fails.
  TRY_ASSIGN(auto r, Reader::parse(std::move(text)));
  std::optional<std::string> name;
  std::string summary;
  // Returning false for an unknown key makes the reader skip its value whole, nested objects and
  // arrays included.
  auto read = r.object([&](std::string_view key) -> Result<bool> {
    if (key == "name") {
      TRY_ASSIGN(name, r.string());
      return true;
    }
    if (key == "tags") {
      // array calls the lambda once for each element, in order.
      TRY(r.array([&]() -> Result<void> {
        TRY_ASSIGN(auto tag, r.string());
        summary += "[" + tag + "]";
        return {};
      }));
      return true;
    }
    if (key == "note") {
      TRY_ASSIGN(auto note, r.opt_string());
      summary += note ? "note:" + *note : "no-note";
      return true;
    }
    if (key == "on") {
      TRY_ASSIGN(auto on, r.opt_bool());
      summary += on ? (*on ? "on" : "off") : "on?";
      return true;
    }
    return false;
  });
  TRY(read);
  if (!name) {
    return tl::unexpected(r.missing("name"));
  }
  return *name + summary;
}

TEST(StrictJson, ReadsRecordsAndSkipsUnknownKeys) {
  // The skipped "x" holds a "name" of the wrong type, which must not be checked, since its value
  // is never read.
  auto doc = read_doc(R"({"x": {"name": 1, "deep": [null]}, "name": "a", "tags": ["t", "u"], "note": null,
                          "on": false})");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(*doc, "a[t][u]no-noteoff");
}

TEST(StrictJson, RefusesWithKeyOrValueAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each expected text is searched for as a substring, so a case pins only the part of the message
  // it lists.
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"name\":\"a\"}", "byte-order mark at line 1 column 1"},
      {R"({"name":"a"} x)", "line 1, column 14"},
      {R"({"name":"a"}{})", "expected end of input"},
      {"{\"name\":\"a\",\n \"name\":\"b\"}", "duplicate field `name` at line 2 column 7"},
      {R"({"name":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"name":"a","tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","note":0.9})", "invalid type: floating point `0.9`, expected a string"},
      {R"({"name":"a","on":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {"{\n\"tags\":[]\n}", "missing field `name` at line 3 column 1"},
      {R"([])", "invalid type: sequence, expected a map at line 1 column 1"},
      {"", "unexpected end of input"},
  };
  for (const Case& c : cases) {
    auto doc = read_doc(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_NE(doc.error().message.find(c.error), std::string::npos) << c.text << " -> " << doc.error().message;
  }
}

TEST(StrictJson, CountsColumnsInCharacters) {
  // "é" is two bytes but one character, so the `2` is at column 15; counting bytes would give 16.
  auto doc = read_doc(R"({"é":1,"name":2})");
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().message.find("integer `2`, expected a string at line 1 column 15"), std::string::npos)
      << doc.error().message;
}

TEST(StrictJson, ReadsWholeUnsignedNumbers) {
  const auto read = [](std::string text) -> Result<std::optional<std::uint64_t>> {
    TRY_ASSIGN(auto r, Reader::parse(std::move(text)));
    return r.opt_u64();
  };
  EXPECT_EQ(read("12").value(), 12U);
  // 18446744073709551615 is the largest u64; one more is read as a floating point number and
  // refused by type, while -1 is refused by value.
  EXPECT_EQ(read("18446744073709551615").value(), 18446744073709551615ULL);
  EXPECT_EQ(read("null").value(), std::nullopt);
  const std::pair<const char*, const char*> refused[] = {
      {"-1", "invalid value: integer `-1`, expected u64 at line 1"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"1e2", "invalid type: floating point `1e2`, expected u64"},
      {"18446744073709551616", "invalid type: floating point"},
      {"\"12\"", "invalid type: string \"12\", expected u64"},
      {"true", "invalid type: boolean `true`, expected u64"},
  };
  for (const auto& [text, error] : refused) {
    const auto value = read(text);
    ASSERT_FALSE(value) << text;
    EXPECT_NE(value.error().message.find(error), std::string::npos) << text << " -> " << value.error().message;
  }
}

// opt_f64 accepts integers, including those beyond u64. 1e-400 is too small for a double and
// becomes 0, while 1e400 is too large and is refused.
TEST(StrictJson, ReadsAnyNumberAsDouble) {
  const auto read = [](std::string text) -> Result<std::optional<double>> {
    TRY_ASSIGN(auto r, Reader::parse(std::move(text)));
    return r.opt_f64();
  };
  EXPECT_EQ(read("1").value(), 1.0);
  EXPECT_EQ(read("-0.25").value(), -0.25);
  EXPECT_EQ(read("2.5e-1").value(), 0.25);
  EXPECT_EQ(read("18446744073709551616").value(), 18446744073709551616.0);
  EXPECT_EQ(read("null").value(), std::nullopt);
  for (const char* text : {"\"0.8\"", "true", "[]"}) {
    const auto value = read(text);
    ASSERT_FALSE(value) << text;
    EXPECT_NE(value.error().message.find("expected f64"), std::string::npos) << value.error().message;
  }
  EXPECT_EQ(read("1e-400").value(), 0.0);
  EXPECT_FALSE(read("1e400"));
}

TEST(StrictJson, RepeatedSkippedKeysCanBeAllowed) {
  // With consumed_keys, a key the callback skipped may repeat, but a key it read may not; any_key
  // refuses every repeated key.
  const auto read = [](std::string text, Reader::Repeats repeats) -> Result<std::string> {
    TRY_ASSIGN(auto r, Reader::parse(std::move(text)));
    std::string name;
    TRY(r.object(
        [&](std::string_view key) -> Result<bool> {
          if (key != "name") {
            return false;
          }
          TRY_ASSIGN(name, r.string());
          return true;
        },
        repeats));
    return name;
  };
  EXPECT_EQ(read(R"({"x":1,"name":"a","x":[2]})", Reader::Repeats::consumed_keys).value(), "a");
  EXPECT_FALSE(read(R"({"x":1,"name":"a","x":[2]})", Reader::Repeats::any_key));
  const auto twice = read(R"({"name":"a","x":1,"name":"b"})", Reader::Repeats::consumed_keys);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `name`"), std::string::npos) << twice.error().message;
}

} // namespace
} // namespace cti::json
