/*
 * Turns JSON text into a flat list of tokens that Reader walks by position, and places errors by
 * line and column. parse runs nlohmann's SAX parser once, with TokenCollector storing each event
 * as a Token and refusing nesting beyond k_max_depth. No byte offsets are kept: when an error
 * needs one, offset_of_event parses again through TrackingIterator with OffsetFinder, stopping at
 * the token's event and reading how far the parser had read. Each read method checks the token at
 * pos_ against the kind it wants and steps past it only on success.
 */
#include "util/strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/bounded_json.hpp"

namespace cti::json {

namespace {

// A character iterator that records the last position the parser read, so every token can
// carry where it ended.
class TrackingIterator {
public:
  // NOLINTBEGIN(readability-identifier-naming): the names std::iterator_traits reads
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  // NOLINTEND(readability-identifier-naming)

  TrackingIterator(const char* at, const char** last_read) : at_(at), last_read_(last_read) {}

  // Reading a character, not advancing, records the position, so last_read ends at the last
  // character the parser actually looked at.
  reference operator*() const {
    *last_read_ = at_;
    return *at_;
  }
  TrackingIterator& operator++() {
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++at_;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

private:
  const char* at_;
  const char** last_read_;
};

// Collects the parser's events as tokens; the structure has been checked by the parser.
class TokenCollector {
public:
  using Kind = Token::Kind;

  // Each callback returns true to let the parser go on; false stops it, as binary, too-deep
  // nesting and parse_error do.
  bool null() { return add(Kind::null); }
  bool boolean(bool value) {
    add(Kind::boolean);
    tokens.back().flag = value;
    return true;
  }
  bool number_integer(std::int64_t value) { return add(Kind::integer, std::to_string(value)); }
  bool number_unsigned(std::uint64_t value) { return add(Kind::integer, std::to_string(value)); }
  bool number_float(double, const std::string& written) { return add(Kind::floating, written); }
  // Copied, not moved: the lexer keeps its buffer's capacity for the next string.
  bool string(std::string& value) { return add(Kind::string, value); }
  bool binary(nlohmann::json::binary_t&) { return false; } // not produced by the JSON lexer
  // enter runs before add, so a container that is too deep adds no token and its event number
  // equals tokens.size().
  bool start_object(std::size_t) { return enter() && add(Kind::begin_object); }
  bool key(std::string& value) { return add(Kind::key, value); }
  bool end_object() {
    // An end event only follows a start the parser matched, so depth_ never goes below zero.
    --depth_;
    return add(Kind::end_object);
  }
  bool start_array(std::size_t) { return enter() && add(Kind::begin_array); }
  bool end_array() {
    --depth_;
    return add(Kind::end_array);
  }
  // Returning false makes sax_parse stop and return instead of throwing, so the message is kept
  // here for parse to report.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    std::string_view message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto tag_end = message.find("] ");
        message.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
      message.remove_prefix(tag_end + 2);
    }
    failure = std::string(message);
    return false;
  }

  std::vector<Token> tokens;
  std::optional<std::string> failure;
  bool too_deep = false; // the failure is the container that would have been token `tokens.size()`

private:
  bool enter() {
    // Counts the container being opened: with a limit of N, the opening that would make N+1 levels
    // is refused.
    if (++depth_ > k_max_depth) {
      too_deep = true;
      failure = too_deep_message();
      return false;
    }
    return true;
  }

  bool add(Kind kind, const std::string& text = {}) {
    tokens.push_back(Token{kind, false, text});
    return true;
  }

  std::size_t depth_ = 0;
};

// Counts events up to the one numbered `target` and notes how far the parser had read then.
// Only run to place an error, so the fast first pass need not track positions.
class OffsetFinder {
public:
  OffsetFinder(std::size_t target, const char* begin, const char** last_read)
      : target_(target), begin_(begin), last_read_(last_read) {}

  bool null() { return event(); }
  bool boolean(bool) { return event(); }
  // A number ends where the parser reads the first character after it.
  bool number_integer(std::int64_t) { return event(1); }
  bool number_unsigned(std::uint64_t) { return event(1); }
  bool number_float(double, const std::string&) { return event(1); }
  bool string(std::string&) { return event(); }
  bool binary(nlohmann::json::binary_t&) { return event(); }
  bool start_object(std::size_t) { return event(); }
  bool key(std::string&) { return event(); }
  bool end_object() { return event(); }
  bool start_array(std::size_t) { return event(); }
  bool end_array() { return event(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

  std::size_t offset = 0;

private:
  // Events are numbered from 0 in the order TokenCollector adds tokens, one token per event, so
  // event n is token n.
  bool event(std::size_t read_ahead = 0) {
    if (count_++ < target_) {
      return true;
    }
    // One past the last character read, less the look-ahead: in `[12,` the lexer has read the
    // comma at index 3 when it reports 12, so offset is 3 + 1 - 1 = 3 and the place shown is the
    // last digit.
    offset = *last_read_ ? static_cast<std::size_t>(*last_read_ - begin_) + 1 - read_ahead : 0;
    return false;
  }

  std::size_t target_;
  std::size_t count_ = 0;
  const char* begin_;
  const char** last_read_;
};

// Both ends of a container read alike and a key reads as a string, in the wording the type errors
// use.
std::string describe(const Token& token) {
  using Kind = Token::Kind;
  switch (token.kind) {
  case Kind::null:
    return "null";
  case Kind::boolean:
    return fmt::format("boolean `{}`", token.flag ? "true" : "false");
  case Kind::integer:
    return fmt::format("integer `{}`", token.text);
  case Kind::floating:
    return fmt::format("floating point `{}`", token.text);
  case Kind::string:
  case Kind::key:
    return fmt::format("string \"{}\"", token.text);
  case Kind::begin_object:
  case Kind::end_object:
    return "map";
  case Kind::begin_array:
  case Kind::end_array:
    return "sequence";
  }
  return "value";
}

} // namespace

Result<Reader> Reader::parse(std::string text) {
  // A leading UTF-8 byte-order mark is refused, not skipped, with a message placed like other
  // errors.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("expected value, found a byte-order mark at line 1 column 1");
  }
  TokenCollector collector;
  collector.tokens.reserve(text.size() / 16); // about one token per 16 bytes in the packs
  try {
    // The strict flag makes anything after the single top-level value an error; the last false
    // leaves comments refused.
    nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &collector, nlohmann::json::input_format_t::json,
                              true, false);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  // Checked before `failure`, which too-deep nesting also sets; only this error is placed here, by
  // a second parse up to the refused container.
  if (collector.too_deep) {
    const std::size_t event = collector.tokens.size();
    // A Reader is built over the text only to use its offset lookup, and is dropped with this
    // return.
    const Reader placed(std::move(text), std::move(collector.tokens));
    const auto [line, column] = placed.line_column(placed.offset_of_event(event));
    return fail(fmt::format("{} at line {} column {}", *collector.failure, line, column));
  }
  if (collector.failure) {
    return fail(*collector.failure);
  }
  return Reader(std::move(text), std::move(collector.tokens));
}

std::pair<std::size_t, std::size_t> Reader::line_column(std::size_t offset) const {
  std::size_t line = 1;
  std::size_t column = 0;
  // Counts lines and UTF-8 characters in the bytes before `offset`; continuation bytes (10xxxxxx)
  // add no column.
  const std::size_t end = std::min(offset, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line;
      column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column == 0 ? 1 : column};
}

std::size_t Reader::offset_of(const Token& token) const {
  // The token's index in tokens_ is its event number, so `token` must be one of this Reader's own.
  return offset_of_event(static_cast<std::size_t>(&token - tokens_.data()));
}

std::size_t Reader::offset_of_event(std::size_t event) const {
  const char* last_read = nullptr;
  OffsetFinder finder(event, text_.data(), &last_read);
  TrackingIterator first(text_.data(), &last_read);
  TrackingIterator last(text_.data() + text_.size(), &last_read);
  // Parses again from the start each time, so only a placed error pays for tracking; the first
  // pass tracks nothing.
  nlohmann::json::sax_parse(first, last, &finder, nlohmann::json::input_format_t::json, true, false);
  return finder.offset;
}

Error Reader::error_at(const Token& token, std::string message) const {
  const auto [line, column] = line_column(offset_of(token));
  return Error{fmt::format("{} at line {} column {}", message, line, column), {}};
}

Error Reader::type_error(const Token& found, std::string_view expected) const {
  return error_at(found, fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Error Reader::missing(std::string_view key) const {
  const Token& last = tokens_[pos_ == 0 ? 0 : pos_ - 1];
  return error_at(last, fmt::format("missing field `{}`", key));
}

Result<void> Reader::enter(Token::Kind kind, std::string_view expected) {
  const Token& token = tokens_[pos_];
  if (token.kind != kind) {
    return tl::unexpected(type_error(token, expected));
  }
  ++pos_;
  return {};
}

Result<std::string> Reader::string() {
  Token& token = tokens_[pos_];
  if (token.kind != Token::Kind::string) {
    return tl::unexpected(type_error(token, "a string"));
  }
  ++pos_;
  return std::move(token.text); // each value is read once
}

Result<std::optional<std::string>> Reader::opt_string() {
  if (peek().kind == Token::Kind::null) {
    ++pos_;
    return std::optional<std::string>{};
  }
  TRY_ASSIGN(auto value, string());
  return std::optional<std::string>(std::move(value));
}

Result<std::optional<bool>> Reader::opt_bool() {
  const Token& token = tokens_[pos_];
  if (token.kind == Token::Kind::null) {
    ++pos_;
    return std::optional<bool>{};
  }
  if (token.kind != Token::Kind::boolean) {
    return tl::unexpected(type_error(token, "a boolean"));
  }
  ++pos_;
  return std::optional<bool>(token.flag);
}

Result<std::optional<std::uint64_t>> Reader::opt_u64() {
  const Token& token = tokens_[pos_];
  if (token.kind == Token::Kind::null) {
    ++pos_;
    return std::optional<std::uint64_t>{};
  }
  if (token.kind != Token::Kind::integer) {
    return tl::unexpected(type_error(token, "u64"));
  }
  // A negative whole number is an integer token too, so the sign is checked here to refuse it with
  // its value shown.
  if (token.text.starts_with('-')) {
    return tl::unexpected(error_at(token, fmt::format("invalid value: integer `{}`, expected u64", token.text)));
  }
  ++pos_;
  // The parser only reports whole numbers that fit 64 bits as integers.
  return std::optional<std::uint64_t>(std::stoull(token.text));
}

Result<std::optional<double>> Reader::opt_f64() {
  const Token& token = tokens_[pos_];
  if (token.kind == Token::Kind::null) {
    ++pos_;
    return std::optional<double>{};
  }
  if (token.kind != Token::Kind::integer && token.kind != Token::Kind::floating) {
    return tl::unexpected(type_error(token, "f64"));
  }
  double value = 0;
  // Parses the text the token kept: the digits as written for a floating point, the decimal form
  // of the value for an integer.
  const auto [ptr, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The parser refuses numbers too large for a double, so this one is too small: it is zero.
    value = token.text.starts_with('-') ? -0.0 : 0.0;
  }
  ++pos_;
  return std::optional<double>(value);
}

Error Reader::error_at_last(std::string message) const {
  return error_at(tokens_[pos_ == 0 ? 0 : pos_ - 1], std::move(message));
}

// Moves pos_ past one whole value: a scalar is one token, a container runs to its matching end; at
// [1,{}] depth goes 1, 1, 2, 1, 0 and stops after the closing bracket.
void Reader::skip() {
  std::size_t depth = 0;
  do {
    switch (tokens_[pos_++].kind) {
    case Token::Kind::begin_object:
    case Token::Kind::begin_array:
      ++depth;
      break;
    case Token::Kind::end_object:
    case Token::Kind::end_array:
      --depth;
      break;
    default:
      break;
    }
  } while (depth > 0);
}

} // namespace cti::json
