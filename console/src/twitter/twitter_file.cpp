/*
 * Reads the X settings YAML into a `TwitterFile` and settles the bearer token.
 * `parse_twitter_file` loads a single document, walks its top-level mapping and refuses a text key
 * seen twice, handing each key to `read_key`. `read_key` types the value with `kind_of`, which
 * reads a plain scalar by its text (null, boolean, integer, float or string) as YAML's core schema
 * does, and treats a quoted or `!!str` scalar as text. A key keeps its value only when that value
 * has the kind the key expects; `unsigned_value` turns integer text into a number clamped to one
 * byte. `read_twitter_file` adds the file's path to any error, and `settle_bearer` picks the
 * option, the file or the environment and refuses CR, LF and NUL.
 */
#include "twitter/twitter_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "config/yaml_record.hpp"
#include "text/regex.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"

namespace cti::twitter {

namespace {

enum class Kind { null, boolean, integer, floating, string, sequence, mapping };

// The tag yaml-cpp gives a quoted scalar without a tag of its own.
constexpr std::string_view k_quoted = "!";
// The full tag that an explicit `!!str` resolves to, so `!!str 9` is text and not a number.
constexpr std::string_view k_str_tag = "tag:yaml.org,2002:str";

// An empty scalar counts as null, as in `users:` with nothing after it.
bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Only these three spellings of each word are booleans; `yes`, `on` and their kin stay text.
std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") {
    return true;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    return false;
  }
  return std::nullopt;
}

// Integers as YAML's core schema writes them: decimal with an optional sign, 0o octal, 0x hex.
bool is_integer_text(std::string_view s) {
  // `\A` and `\z` anchor the whole scalar: "0x10" and "-1" match, "1.5" and "0X10" do not.
  static const text::Regex integer = text::Regex::fixed(R"(\A(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)\z)");
  return integer.is_match(s);
}

bool is_float_text(std::string_view s) {
  // Accepts forms such as ".5", "1.", "1e3", "-.inf" and ".nan".
  static const text::Regex floating = text::Regex::fixed(
      R"(\A(?:[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))\z)");
  return floating.is_match(s);
}

Kind kind_of(const YAML::Node& node) {
  switch (node.Type()) {
  case YAML::NodeType::Sequence:
    return Kind::sequence;
  case YAML::NodeType::Map:
    return Kind::mapping;
  case YAML::NodeType::Scalar:
    break;
  // A node that is neither scalar, sequence nor mapping, such as a null or undefined one, counts
  // as null.
  default:
    return Kind::null;
  }
  if (node.Tag() == k_quoted || node.Tag() == k_str_tag) {
    return Kind::string;
  }
  // Any other tag is looked through: the scalar counts as what its plain text reads as.
  const std::string& s = node.Scalar();
  if (is_null_word(s)) {
    return Kind::null;
  }
  if (bool_word(s)) {
    return Kind::boolean;
  }
  if (is_integer_text(s)) {
    return Kind::integer;
  }
  return is_float_text(s) ? Kind::floating : Kind::string;
}

// A non-negative integer scalar as an unsigned number; none for a negative one or one that
// does not fit 64 bits (which YAML readers hold as a floating-point number).
std::optional<std::uint64_t> unsigned_value(std::string_view s) {
  // A negative number gives none, except a negative zero such as "-0", which reads as 0.
  if (s.starts_with('-')) {
    return s.find_first_not_of("-0") == std::string_view::npos ? std::optional<std::uint64_t>(0) : std::nullopt;
  }
  if (s.starts_with('+')) {
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  }
  std::uint64_t value = 0;
  for (const char c : s) {
    // OR-ing 0x20 lowercases a letter, so 'F' and 'f' both give 15. The regex has already limited
    // the characters to the base; "0x1F" gives 1 then 1*16 + 15 = 31.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    const auto d = static_cast<std::uint64_t>(digit);
    // This checks that value*base + d stays within 64 bits before computing it, so
    // "99999999999999999999" gives none and `max_results` stays absent.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + d;
  }
  return value;
}

std::optional<std::string> string_of(const YAML::Node& node) {
  return kind_of(node) == Kind::string ? std::optional<std::string>(node.Scalar()) : std::nullopt;
}

// A value that is not a sequence gives an empty list, and elements that are not text are skipped.
std::vector<std::string> strings_of(const YAML::Node& node) {
  std::vector<std::string> out;
  if (kind_of(node) == Kind::sequence) {
    for (const YAML::Node& element : node) {
      if (auto text = string_of(element)) {
        out.push_back(std::move(*text));
      }
    }
  }
  return out;
}

// The list and text keys are always assigned, which leaves them empty or none when the value has
// the wrong kind. The number and boolean keys are set only when the kind matches. Because
// duplicate keys fail earlier, each field is written at most once.
void read_key(TwitterFile& file, std::string_view key, const YAML::Node& value) {
  const Kind kind = kind_of(value);
  if (key == "hashtags") {
    file.hashtags = strings_of(value);
  } else if (key == "accounts") {
    file.accounts = strings_of(value);
  } else if (key == "users") {
    file.users = strings_of(value);
  } else if (key == "lang") {
    file.lang = string_of(value);
  } else if (key == "bearer") {
    file.bearer = string_of(value);
  } else if (key == "max_results" && kind == Kind::integer) {
    // The setting is one byte wide; a larger number means as many as one request may ask for.
    if (const auto number = unsigned_value(value.Scalar())) {
      // 300 becomes 255.
      file.max_results = static_cast<std::uint8_t>(std::min<std::uint64_t>(*number, 255));
    }
  } else if (key == "exclude_retweets" && kind == Kind::boolean) {
    // Has a value, since `kind` was already found to be boolean.
    file.exclude_retweets = bool_word(value.Scalar());
  } else if (key == "exclude_replies" && kind == Kind::boolean) {
    file.exclude_replies = bool_word(value.Scalar());
  }
}

} // namespace

Result<TwitterFile> parse_twitter_file(std::string_view text) {
  // A YAML error or a second document fails here; an empty or comment-only text gives no document
  // or a null one.
  TRY_ASSIGN(const std::optional<YAML::Node> document, config::load_single_document(text));
  TwitterFile file;
  if (!document || kind_of(*document) != Kind::mapping) {
    return file;
  }
  std::set<std::string> seen;
  for (auto it = document->begin(); it != document->end(); ++it) {
    // Keys that are not text, such as 5, are skipped and are not counted toward duplicates.
    const std::optional<std::string> key = string_of(it->first);
    if (!key) {
      continue;
    }
    // The duplicate check runs before `read_key`, so a second `users` fails the whole parse.
    if (!seen.insert(*key).second) {
      return fail(fmt::format("duplicate entry with key \"{}\"", *key));
    }
    read_key(file, *key, it->second);
  }
  return file;
}

Result<TwitterFile> read_twitter_file(const std::filesystem::path& path) {
  // The path is made valid UTF-8 only for the error message; the file is still opened by its own
  // path.
  const std::string shown = text::to_valid_utf8(path.native());
  TRY_ASSIGN(const std::string text, text::read_text_file(path).map_error(context("read " + shown)));
  return parse_twitter_file(text).map_error(context("parse " + shown));
}

std::optional<std::string> twitter_bearer(const std::optional<std::string>& option, const TwitterFile& file) {
  // Only an absent option falls through to the file, so an empty `--bearer` still wins.
  return option ? option : file.bearer;
}

Result<std::string> settle_bearer(const std::optional<std::string>& option, const TwitterFile& file,
                                  const std::optional<std::string>& env_bearer) {
  std::optional<std::string> bearer = twitter_bearer(option, file);
  if (!bearer) {
    bearer = env_bearer;
  }
  if (!bearer) {
    return fail("Twitter Bearer token not provided");
  }
  // The view is given length 3 so that the NUL is part of the characters searched for.
  if (bearer->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return fail("Twitter Bearer token holds a line break or NUL character");
  }
  return std::move(*bearer);
}

} // namespace cti::twitter
