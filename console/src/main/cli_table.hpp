#pragma once

// The command table of corvane-ti as data: the global options, every subcommand's name, help
// line and arguments, and how the parsed values become the subcommand's record. cli.cpp builds
// the CLI11 command from it; nothing here depends on CLI11.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/commands.hpp"
#include "util/error.hpp"

namespace cti::main {

enum class ValueKind {
  text,             // taken unchanged; must be valid UTF-8
  path,             // taken unchanged, any bytes; never empty
  integer,          // decimal signed 64-bit
  unsigned_integer, // decimal unsigned 64-bit, optional "+"
  small_unsigned,   // decimal 0 to 255
  flag,             // no value
  repeatable_text,  // text, may be given any number of times
};

enum class Presence {
  required,  // refused when missing (unless `env_fallback` names a variable that is set)
  optional,  // absent when missing
  defaulted, // `default_text` when missing
};

struct ArgSpec {
  // The field identifier. An option is written "--" + id with '-' for '_'; the value name
  // shown in help is the id in capitals.
  std::string_view id;
  bool positional = false;
  ValueKind kind = ValueKind::text;
  Presence presence = Presence::optional;
  std::string_view default_text; // also "true" / "false" for flags
  std::string_view help;
  std::string_view env_fallback; // variable read when the table is built
};

// Builders for the rows of the table.
constexpr ArgSpec make_arg(std::string_view id, ValueKind kind, Presence presence, std::string_view default_text,
                           std::string_view help) {
  ArgSpec arg;
  arg.id = id;
  arg.kind = kind;
  arg.presence = presence;
  arg.default_text = default_text;
  arg.help = help;
  return arg;
}
constexpr ArgSpec required_arg(std::string_view id, ValueKind kind = ValueKind::text, std::string_view help = {}) {
  return make_arg(id, kind, Presence::required, {}, help);
}
constexpr ArgSpec optional_arg(std::string_view id, ValueKind kind = ValueKind::text, std::string_view help = {}) {
  return make_arg(id, kind, Presence::optional, {}, help);
}
constexpr ArgSpec defaulted_arg(std::string_view id, ValueKind kind, std::string_view default_text,
                                std::string_view help = {}) {
  return make_arg(id, kind, Presence::defaulted, default_text, help);
}
constexpr ArgSpec flag_arg(std::string_view id, std::string_view help = {}, bool default_value = false) {
  return make_arg(id, ValueKind::flag, Presence::defaulted, default_value ? "true" : "false", help);
}
constexpr ArgSpec repeatable_arg(std::string_view id, std::string_view help = {}) {
  return make_arg(id, ValueKind::repeatable_text, Presence::optional, {}, help);
}
constexpr ArgSpec positional(ArgSpec arg) {
  arg.positional = true;
  return arg;
}
constexpr ArgSpec with_env_fallback(ArgSpec arg, std::string_view variable) {
  arg.env_fallback = variable;
  return arg;
}

// "--item-url" for the option item_url.
std::string option_name(const ArgSpec& arg);
// "ITEM_URL" for item_url.
std::string value_name(const ArgSpec& arg);
// How messages name the argument: "--item-url <ITEM_URL>", "--include-junk", "<PATH>".
std::string display_name(const ArgSpec& arg);

// A parsed value; monostate for an optional argument that was not given.
using Value = std::variant<std::monostate, std::string, std::filesystem::path, std::int64_t, std::uint64_t,
                           std::uint8_t, bool, std::vector<std::string>>;

// The value of one argument from what the command line gave (`given`, in order) and, when it
// gave nothing, the default or `env_value`. Fails with a usage message when a value is of the
// wrong kind or out of range, or a required value is missing.
Result<Value> read_value(const ArgSpec& arg, const std::vector<std::string>& given,
                         const std::optional<std::string>& env_value);

// The typed values of one parsed (sub)command, looked up by identifier. Asking for an
// identifier the row did not declare, or with another kind, is a fault of the table and throws
// std::logic_error.
class Matches {
public:
  void set(std::string_view id, Value value);

  const std::string& text(std::string_view id) const;
  std::optional<std::string> optional_text(std::string_view id) const;
  const std::filesystem::path& path(std::string_view id) const;
  std::int64_t integer(std::string_view id) const;
  std::optional<std::int64_t> optional_integer(std::string_view id) const;
  std::uint64_t unsigned_integer(std::string_view id) const;
  std::uint8_t small_unsigned(std::string_view id) const;
  bool flag(std::string_view id) const;
  const std::vector<std::string>& texts(std::string_view id) const;

private:
  // nullptr when the argument is absent.
  template <class T> const T* find(std::string_view id) const;
  template <class T> const T& get(std::string_view id) const;

  std::map<std::string, Value, std::less<>> values_;
};

struct SubcommandSpec {
  std::string_view name;
  std::string_view help;
  std::vector<ArgSpec> args;
  core::Commands (*read)(const Matches&);
};

// The five global options, in declaration order.
const std::vector<ArgSpec>& global_args();

// The 35 subcommands in dispatch order (the order of `core::Commands`).
const std::vector<SubcommandSpec>& subcommand_table();

// The row named `name`, or nullptr.
const SubcommandSpec* find_subcommand_spec(std::string_view name);

core::TaxiiServeArgs read_taxii_serve_args(const Matches& values);

} // namespace cti::main
