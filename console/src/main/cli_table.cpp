/*
 * Describes each command-line argument by a spec, names it for help and messages, turns raw
 * strings into typed values and stores them for typed lookup. read_value picks where a value comes
 * from: the given strings first, then a default, then the environment value, then absence or
 * failure. convert does the per-kind parsing, using the strict digit parsers so that only whole
 * decimal texts in range pass. Matches keeps one Value per identifier, and its typed getters turn
 * a lookup of the wrong identifier or kind into std::logic_error. The global option table and the
 * subcommand lookup sit on top of these.
 */
#include "main/cli_table.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace cti::main {

std::string option_name(const ArgSpec& arg) {
  std::string name = fmt::format("--{}", arg.id);
  // Every underscore becomes a dash, so the id "api_key" is written "--api-key".
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string value_name(const ArgSpec& arg) {
  std::string name(arg.id);
  // The cast to unsigned char keeps toupper defined for bytes above 127, which a plain negative
  // char would not be.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

std::string display_name(const ArgSpec& arg) {
  if (arg.positional) {
    return fmt::format("<{}>", value_name(arg));
  }
  if (arg.kind == ValueKind::flag) {
    return option_name(arg);
  }
  return fmt::format("{} <{}>", option_name(arg), value_name(arg));
}

namespace {

bool all_digits(std::string_view text) {
  // An empty text fails, and so does any non-ASCII-digit, so whitespace, a second sign or "0x"
  // never reach from_chars.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits with an optional leading "+"; nullopt when malformed or above the range of T.
template <class T> std::optional<T> parse_unsigned(std::string_view text) {
  // from_chars takes no "+" for unsigned types, so it is dropped here; a lone "+" leaves an empty
  // text and fails the digit check, and a "-" always fails it.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (!all_digits(text)) {
    return std::nullopt;
  }
  T value{};
  // Range is left to from_chars: for uint8_t, "255" gives 255, while "256" sets
  // result_out_of_range and yields nullopt. Leading zeros pass, so "007" is 7.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Decimal digits with an optional leading "+" or "-", within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  // The sign is skipped only for the digit check: "-" alone or "+-1" leaves a non-digit or empty
  // remainder and fails.
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) {
    return std::nullopt;
  }
  // from_chars reads a "-" but not a "+".
  const std::string_view number = text.starts_with('+') ? digits : text;
  // Keeping the "-" lets the full negative range parse, so "-9223372036854775808" fits, while
  // "9223372036854775808" overflows and yields nullopt.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return value;
}

// The offending text is made valid UTF-8 before it goes into the message, since it may be the very
// bytes that failed the UTF-8 check.
tl::unexpected<Error> invalid_value(const ArgSpec& arg, std::string_view text, std::string_view expected) {
  return fail(
      fmt::format("invalid value '{}' for '{}': expected {}", text::to_valid_utf8(text), display_name(arg), expected));
}

tl::unexpected<Error> invalid_utf8(const ArgSpec& arg) {
  return fail(fmt::format("invalid UTF-8 was detected in the value of '{}'", display_name(arg)));
}

// One value of a single-valued kind.
Result<Value> convert(const ArgSpec& arg, std::string_view text) {
  // Text kinds must be valid UTF-8, a path takes any bytes but not an empty string, and a flag has
  // no value to convert.
  switch (arg.kind) {
  case ValueKind::text:
  case ValueKind::repeatable_text:
    if (!text::is_valid_utf8(text)) {
      return invalid_utf8(arg);
    }
    return Value{std::string(text)};
  case ValueKind::path:
    if (text.empty()) {
      return fail(fmt::format("a value is required for '{}' but none was supplied", display_name(arg)));
    }
    return Value{std::filesystem::path(std::string(text))};
  case ValueKind::integer:
    if (const auto value = parse_signed(text)) {
      return Value{*value};
    }
    return invalid_value(arg, text, "a decimal integer from -9223372036854775808 to 9223372036854775807");
  case ValueKind::unsigned_integer:
    if (const auto value = parse_unsigned<std::uint64_t>(text)) {
      return Value{*value};
    }
    return invalid_value(arg, text, "a decimal integer from 0 to 18446744073709551615");
  case ValueKind::small_unsigned:
    if (const auto value = parse_unsigned<std::uint8_t>(text)) {
      return Value{*value};
    }
    return invalid_value(arg, text, "a decimal integer from 0 to 255");
  case ValueKind::flag:
    break;
  }
  // Only a flag falls out of the switch; read_value answers flags before calling convert, so
  // reaching this throw means the function was misused.
  throw std::logic_error("convert: a flag has no value");
}

} // namespace

Result<Value> read_value(const ArgSpec& arg, const std::vector<std::string>& given,
                         const std::optional<std::string>& env_value) {
  // Any occurrence of a flag makes it true, whatever text was given; with none, flag_arg's default
  // "false" gives false and "true" gives true.
  if (arg.kind == ValueKind::flag) {
    return Value{given.empty() ? arg.default_text == "true" : true};
  }
  // All given values are kept in order and an empty list is a valid value, so presence, default
  // and environment play no part for this kind.
  if (arg.kind == ValueKind::repeatable_text) {
    for (const auto& text : given) {
      if (!text::is_valid_utf8(text)) {
        return invalid_utf8(arg);
      }
    }
    return Value{given};
  }
  if (!given.empty()) {
    // Only the first given value is used; later ones are ignored.
    return convert(arg, given.front());
  }
  // The default is checked before the environment, so an environment fallback only takes effect
  // for required or optional arguments. The default text goes through convert, so an unparsable
  // default fails like user input.
  if (arg.presence == Presence::defaulted) {
    return convert(arg, arg.default_text);
  }
  if (env_value) {
    return convert(arg, *env_value);
  }
  if (arg.presence == Presence::optional) {
    return Value{};
  }
  // The message names the bare id, not the display name.
  return fail("the following required argument was not provided: " + std::string(arg.id));
}

// A second set for the same id replaces the first.
void Matches::set(std::string_view id, Value value) { values_.insert_or_assign(std::string(id), std::move(value)); }

// The transparent comparator std::less<> lets the map be searched by string_view without building
// a std::string.
template <class T> const T* Matches::find(std::string_view id) const {
  const auto it = values_.find(id);
  if (it == values_.end()) {
    throw std::logic_error("command table: no argument '" + std::string(id) + "'");
  }
  if (std::holds_alternative<std::monostate>(it->second)) {
    return nullptr;
  }
  const T* value = std::get_if<T>(&it->second);
  if (value == nullptr) {
    throw std::logic_error("command table: argument '" + std::string(id) + "' read as another kind");
  }
  return value;
}

// An absent value throws here too, so a caller reading an optional argument must use the optional_
// form instead.
template <class T> const T& Matches::get(std::string_view id) const {
  const T* value = find<T>(id);
  if (value == nullptr) {
    throw std::logic_error("command table: argument '" + std::string(id) + "' has no value");
  }
  return *value;
}

const std::string& Matches::text(std::string_view id) const { return get<std::string>(id); }

std::optional<std::string> Matches::optional_text(std::string_view id) const {
  const auto* value = find<std::string>(id);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

const std::filesystem::path& Matches::path(std::string_view id) const { return get<std::filesystem::path>(id); }

std::int64_t Matches::integer(std::string_view id) const { return get<std::int64_t>(id); }

std::optional<std::int64_t> Matches::optional_integer(std::string_view id) const {
  const auto* value = find<std::int64_t>(id);
  return value != nullptr ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::uint64_t Matches::unsigned_integer(std::string_view id) const { return get<std::uint64_t>(id); }

std::uint8_t Matches::small_unsigned(std::string_view id) const { return get<std::uint8_t>(id); }

bool Matches::flag(std::string_view id) const { return get<bool>(id); }

const std::vector<std::string>& Matches::texts(std::string_view id) const { return get<std::vector<std::string>>(id); }

// Built once on first call as a function-local static, so the returned reference stays valid for
// the rest of the program; each default text is parsed later by read_value, for instance "6"
// becomes the unsigned value 6.
const std::vector<ArgSpec>& global_args() {
  using enum ValueKind;
  static const std::vector<ArgSpec> args{
      defaulted_arg("db", text, "ti.db", "SQLite DB path"),
      defaulted_arg("feeds", text, "feeds.yaml", "Path to feeds.yaml"),
      defaulted_arg("sources", text, "sources.yaml", "Path to sources.yaml (optional)"),
      defaulted_arg("concurrency", unsigned_integer, "6", "Max parallel feed/article tasks"),
      defaulted_arg("timeout", unsigned_integer, "30", "HTTP request timeout (seconds)"),
  };
  return args;
}

// The values are taken in the order of TaxiiServeArgs' fields; "bind" goes through text(), so it
// throws if the row leaves it unset, while the other two may be empty.
core::TaxiiServeArgs read_taxii_serve_args(const Matches& values) {
  return core::TaxiiServeArgs{values.text("bind"), values.optional_text("api_key"), values.optional_text("db_path")};
}

// A linear, exact, case-sensitive search; the first row with that name wins, and the returned
// pointer points into the vector subcommand_table returns.
const SubcommandSpec* find_subcommand_spec(std::string_view name) {
  const auto& table = subcommand_table();
  const auto it = std::find_if(table.begin(), table.end(), [&](const SubcommandSpec& row) { return row.name == name; });
  return it == table.end() ? nullptr : &*it;
}

} // namespace cti::main
