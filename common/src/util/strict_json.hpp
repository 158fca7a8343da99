#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace cti::json {

// One value or structural mark of a parsed document.
struct Token {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    integer,
    floating,
    string,
    key,
    begin_object,
    end_object,
    begin_array,
    end_array
  };
  Kind kind;
  bool flag = false; // the value of a boolean
  std::string text;  // string and key contents; the written form of a number
};

// A JSON document read for records under strict rules: one complete value nested at most
// k_max_depth deep (util/bounded_json.hpp), no byte-order mark, only white space after it, a
// key given twice in a record is an error, and every value must have the type the record
// expects (null only where it is allowed). Errors name the offending key or value and end with
// " at line L column C".
//
// The reader walks the document front to back; each read consumes one value.
class Reader {
public:
  // Parses `text` whole. Syntax errors, a byte-order mark and trailing text fail here.
  static Result<Reader> parse(std::string text);

  Result<std::string> string();
  // A string, or none for null.
  Result<std::optional<std::string>> opt_string();
  // true or false, or none for null.
  Result<std::optional<bool>> opt_bool();
  // A number written as a whole number from 0 to 2^64 - 1 (no fraction, no exponent), or none
  // for null.
  Result<std::optional<std::uint64_t>> opt_u64();
  // Any number, whole or not, as the nearest double, or none for null.
  Result<std::optional<double>> opt_f64();
  // The kind of the next value, which is not consumed.
  Token::Kind next_kind() const { return peek().kind; }
  // Consumes the value whatever it is.
  void skip();

  // Reads an array (null is refused), calling `each()` once per element; `each` must consume
  // exactly one value and returns Result<void>.
  template <class Each> Result<void> array(Each&& each) {
    TRY(enter(Token::Kind::begin_array, "a sequence"));
    while (peek().kind != Token::Kind::end_array) {
      TRY(each());
    }
    ++pos_;
    return {};
  }

  // Which repeated keys make an object fail.
  enum class Repeats : std::uint8_t { any_key, consumed_keys };

  // Reads an object (null is refused). For every key, `field(key)` is called with the reader
  // at the key's value; it returns Result<bool>: true when it consumed the value, false to
  // have the value skipped. A key given twice fails; with `Repeats::consumed_keys` only a key
  // whose value `field` consumed does, and a skipped key may repeat.
  template <class Field> Result<void> object(Field&& field, Repeats repeats = Repeats::any_key) {
    TRY(enter(Token::Kind::begin_object, "a map"));
    std::vector<std::string_view> seen;
    while (peek().kind != Token::Kind::end_object) {
      const Token& key = tokens_[pos_++];
      for (std::string_view earlier : seen) {
        if (earlier == key.text) {
          return tl::unexpected(error_at(key, "duplicate field `" + key.text + "`"));
        }
      }
      TRY_ASSIGN(bool consumed, field(std::string_view(key.text)));
      if (consumed || repeats == Repeats::any_key) {
        seen.emplace_back(key.text);
      }
      if (!consumed) {
        skip();
      }
    }
    ++pos_;
    return {};
  }

  // The error for a required `key` absent from the object just read.
  Error missing(std::string_view key) const;
  // The error `message` placed at the value just read.
  Error error_at_last(std::string message) const;

  // Line and column (both from 1, column in characters) of the byte just before `offset`.
  std::pair<std::size_t, std::size_t> line_column(std::size_t offset) const;

private:
  Reader(std::string text, std::vector<Token> tokens) : text_(std::move(text)), tokens_(std::move(tokens)) {}

  const Token& peek() const { return tokens_[pos_]; }
  Result<void> enter(Token::Kind kind, std::string_view expected);
  // The byte offset just past what the parser had read when it produced `token`, or the parser
  // event numbered `event` (from 0).
  std::size_t offset_of(const Token& token) const;
  std::size_t offset_of_event(std::size_t event) const;
  Error type_error(const Token& found, std::string_view expected) const;
  Error error_at(const Token& token, std::string message) const;

  std::string text_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

} // namespace cti::json
