// The command line of corvane-ti on CLI11 (the only unit that includes it; it is slow to
// compile). The table itself is data in cli_table.hpp; this file builds the CLI11 command from
// it, parses, and turns the parse result back into `core::Cli`.
//
// CLI11 is lenient where this program is strict, so the arguments pass through
// `normalize_arguments` first: it refuses a value given to a flag, an option value that starts
// with "-" (CLI11 would take it, and wrap "-5" into a huge unsigned number), unknown options
// and surplus positional values, and hands CLI11 one unambiguous form. Value kinds, ranges,
// UTF-8 and repeated options are checked while reading the values back (`collect`).

#include "main/cli.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "env/env.hpp"
#include "main/cli_table.hpp"
#include "text/utf8.hpp"

namespace cti::main {

namespace {

constexpr std::string_view k_description = "Corvane Cyber Threat Intelligence";
constexpr std::string_view k_version_line = "corvane-ti v" CTI_VERSION;
constexpr std::string_view k_help_subcommand = "help";
constexpr std::string_view k_help_target = "SUBCOMMAND";

// Flags take no value (CLI11 marks them as expecting none).
bool is_flag(const CLI::Option& opt) { return opt.get_expected_max() == 0; }

// The help layout: value names in angle brackets, subcommands listed before options.
class HelpFormatter final : public CLI::Formatter {
public:
  HelpFormatter() {
    column_width(36);
    label("Positionals", "Arguments");
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::string text = make_description(app);
    if (!text.empty()) {
      text += '\n';
    }
    text += make_usage(app, std::move(name));
    text += make_positionals(app);
    text += make_subcommands(app, mode);
    text += make_groups(app, mode);
    return text;
  }

  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    const std::string name = make_option_name(opt, is_positional) + make_option_opts(opt);
    const std::string description = make_option_desc(opt);
    if (description.empty()) {
      return "  " + name + "\n"; // no padding to trail the line
    }
    std::stringstream out;
    CLI::detail::format_help(out, name, description, column_width_);
    return out.str();
  }

  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    if (is_positional) {
      return make_option_usage(opt);
    }
    std::vector<std::string> names;
    for (const auto& s : opt->get_snames()) {
      names.push_back("-" + s);
    }
    for (const auto& l : opt->get_lnames()) {
      names.push_back("--" + l);
    }
    // Long-only names line up under those that follow a short one.
    return (opt->get_snames().empty() ? "    " : "") + CLI::detail::join(names, ", ");
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_positional() || is_flag(*opt)) {
      return {};
    }
    return " <" + opt->get_type_name() + ">";
  }

  // A positional value: "<NAME>" when required, "[NAME]" when it may be left out.
  std::string make_option_usage(const CLI::Option* opt) const override {
    return opt->get_required() ? "<" + opt->get_name() + ">" : "[" + opt->get_name() + "]";
  }
};

// The help text of an argument: its own text, then its default and environment fallback.
std::string describe(const ArgSpec& arg) {
  std::string text(arg.help);
  const auto append = [&text](const std::string& part) {
    if (!text.empty()) {
      text += ' ';
    }
    text += part;
  };
  if (arg.presence == Presence::defaulted && arg.kind != ValueKind::flag) {
    append(fmt::format("[default: {}]", arg.default_text));
  }
  if (!arg.env_fallback.empty()) {
    append(fmt::format("[env: {}]", arg.env_fallback));
  }
  return text;
}

// The name the CLI11 option of `arg` is registered and found under.
std::string cli_name(const ArgSpec& arg) { return arg.positional ? value_name(arg) : option_name(arg); }

std::optional<std::string> read_env(const EnvLookup& env, std::string_view name) {
  auto value = env(std::string(name));
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

void add_arg(CLI::App& command, const ArgSpec& arg, const EnvLookup& env) {
  CLI::Option* opt = nullptr;
  if (arg.kind == ValueKind::flag) {
    opt = command.add_flag(option_name(arg));
  } else {
    opt = command.add_option(cli_name(arg));
    opt->type_name(value_name(arg));
    if (!arg.positional) {
      // Every occurrence is kept; `collect` refuses repeats of options that are not repeatable.
      opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
  }
  opt->description(describe(arg));
  bool required = arg.presence == Presence::required;
  if (!arg.env_fallback.empty()) {
    // The fallback is the option's CLI11 default text, read back by `collect`.
    if (const auto value = read_env(env, arg.env_fallback)) {
      opt->default_str(*value);
      required = false;
    }
  }
  opt->required(required);
}

void build_subcommands(CLI::App& top, const EnvLookup& env) {
  for (const auto& row : subcommand_table()) {
    CLI::App* sub = top.add_subcommand(std::string(row.name), std::string(row.help));
    for (const auto& arg : row.args) {
      add_arg(*sub, arg, env);
    }
  }
  CLI::App* help =
      top.add_subcommand(std::string(k_help_subcommand), "Print this message or the help of the given subcommand");
  help->add_option(std::string(k_help_target))
      ->description("The subcommand whose help to print")
      ->type_name(std::string(k_help_target));
}

std::unique_ptr<CLI::App> build_cli_command(const std::string& program_name, const EnvLookup& env) {
  auto top = std::make_unique<CLI::App>(std::string(k_description), program_name);
  top->formatter(std::make_shared<HelpFormatter>());
  top->set_version_flag("-V,--version", std::string(k_version_line), "Print version");
  top->require_subcommand(1);
  for (const auto& arg : global_args()) {
    add_arg(*top, arg, env);
  }
  build_subcommands(*top, env);
  return top;
}

bool is_option_like(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

std::string option_display(const CLI::Option& opt) {
  if (is_flag(opt)) {
    return opt.get_name();
  }
  return fmt::format("{} <{}>", opt.get_name(), opt.get_type_name());
}

const CLI::App* find_subcommand(const CLI::App& top, std::string_view name) {
  const auto found = top.get_subcommands([name](const CLI::App* sub) { return sub->get_name() == name; });
  return found.empty() ? nullptr : found.front();
}

std::size_t positional_count(const CLI::App& command) {
  return command.get_options([](const CLI::Option* opt) { return opt->get_positional(); }).size();
}

tl::unexpected<Error> unexpected_argument(std::string_view arg) {
  return fail(fmt::format("unexpected argument '{}' found", text::to_valid_utf8(arg)));
}

// Rewrites `args` (without the program name) into the form CLI11 reads without guessing: the
// top-level options, the subcommand, its options each as "--name" followed by the value, then
// "--" and the positional values. `command` is left at the (sub)command being read, for the
// usage line of an error.
Result<std::vector<std::string>> normalize_arguments(const CLI::App& top, std::span<const std::string> args,
                                                     const CLI::App*& command) {
  std::vector<std::string> normalized;
  std::vector<std::string> positionals;
  bool only_positionals = false;
  command = &top;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool at_top = command == &top;
    if (!only_positionals && !at_top && arg == "--") {
      only_positionals = true;
      continue;
    }
    if (!only_positionals && is_option_like(arg)) {
      const bool is_long = arg.starts_with("--");
      const auto equals = is_long ? arg.find('=') : std::string::npos;
      const std::string name = arg.substr(0, equals);
      const CLI::Option* opt = command->get_option_no_throw(name);
      if (opt == nullptr || opt->get_positional()) {
        return unexpected_argument(arg);
      }
      normalized.push_back(name);
      if (is_flag(*opt)) {
        if (equals != std::string::npos) {
          return fail(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                  text::to_valid_utf8(arg.substr(equals + 1)), name));
        }
        continue;
      }
      if (equals != std::string::npos) {
        normalized.push_back(arg.substr(equals + 1));
      } else if (i + 1 < args.size() && !is_option_like(args[i + 1])) {
        normalized.push_back(args[++i]);
      } else {
        return fail(fmt::format("a value is required for '{}' but none was supplied", option_display(*opt)));
      }
      continue;
    }
    if (at_top) {
      command = find_subcommand(top, arg);
      if (command == nullptr) {
        command = &top;
        return fail(fmt::format("unrecognized subcommand '{}'", text::to_valid_utf8(arg)));
      }
      normalized.push_back(arg);
      continue;
    }
    positionals.push_back(arg);
  }
  if (const auto declared = positional_count(*command); positionals.size() > declared) {
    return unexpected_argument(positionals[declared]);
  }
  if (!positionals.empty()) {
    normalized.emplace_back("--");
    normalized.insert(normalized.end(), positionals.begin(), positionals.end());
  }
  return normalized;
}

// The typed values of `args` from the parse result of `command`.
Result<Matches> collect(const CLI::App& command, const std::vector<ArgSpec>& args) {
  Matches matches;
  for (const auto& arg : args) {
    const CLI::Option* opt = command.get_option_no_throw(cli_name(arg));
    if (opt == nullptr) {
      return fail("the following required argument was not provided: " + std::string(arg.id));
    }
    const std::vector<std::string>& given = opt->results();
    if (given.size() > 1 && arg.kind != ValueKind::repeatable_text) {
      return fail(fmt::format("the argument '{}' cannot be used multiple times", display_name(arg)));
    }
    std::optional<std::string> env_value;
    if (!arg.env_fallback.empty() && !opt->get_default_str().empty()) {
      env_value = opt->get_default_str();
    }
    TRY_ASSIGN(Value value, read_value(arg, given, env_value));
    matches.set(arg.id, std::move(value));
  }
  return matches;
}

Result<core::Commands> read_subcommand(const CLI::App& top) {
  const auto chosen = top.get_subcommands();
  if (chosen.empty()) {
    return fail("a subcommand is required but one was not provided");
  }
  const CLI::App& sub = *chosen.front();
  const SubcommandSpec* row = find_subcommand_spec(sub.get_name());
  if (row == nullptr) {
    return fail(fmt::format("the subcommand '{}' wasn't recognized", sub.get_name()));
  }
  TRY_ASSIGN(const Matches values, collect(sub, row->args));
  return row->read(values);
}

Result<core::Cli> read_cli(const CLI::App& top) {
  TRY_ASSIGN(const Matches globals, collect(top, global_args()));
  TRY_ASSIGN(core::Commands command, read_subcommand(top));
  return core::Cli{globals.text("db"),
                   std::move(command),
                   globals.text("feeds"),
                   globals.text("sources"),
                   globals.unsigned_integer("concurrency"),
                   globals.unsigned_integer("timeout")};
}

// The name a usage line shows for `command`: the program, then the subcommand.
std::string command_path(const CLI::App& top, const CLI::App& command) {
  return &command == &top ? top.get_name() : top.get_name() + " " + command.get_name();
}

std::string help_text(const CLI::App& top, const CLI::App& command) {
  return top.get_formatter()->make_help(&command, command_path(top, command), CLI::AppFormatMode::Normal);
}

ParseExit usage_error(const CLI::App& top, const CLI::App& command, std::string_view message) {
  const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(top.get_formatter());
  const std::string path = command_path(top, command);
  return ParseExit{2,
                   {},
                   fmt::format("error: {}\n\n{}\nFor more information, try '{} --help'.\n", message,
                               formatter->make_usage(&command, path), path)};
}

// The message for CLI11's refusal of a missing subcommand or required argument, naming the
// argument the way the other messages do.
std::string missing_required_message(const CLI::App& top, const CLI::App& command, std::string_view fallback) {
  if (&command == &top) {
    return "a subcommand is required but one was not provided";
  }
  if (const SubcommandSpec* row = find_subcommand_spec(command.get_name())) {
    for (const auto& arg : row->args) {
      const CLI::Option* opt = command.get_option_no_throw(cli_name(arg));
      if (opt != nullptr && opt->get_required() && opt->count() == 0) {
        return "the following required argument was not provided: " + display_name(arg);
      }
    }
  }
  return std::string(fallback);
}

// The subcommand CLI11 entered, else the top level.
const CLI::App& chosen_command(const CLI::App& top) {
  const auto chosen = top.get_subcommands();
  return chosen.empty() ? top : *chosen.front();
}

// `help` and `help SUBCOMMAND`.
ParseOutcome run_help_subcommand(const CLI::App& top, const CLI::App& help) {
  const auto& target = help.get_option(std::string(k_help_target))->results();
  if (target.empty()) {
    return ParseExit{0, help_text(top, top), {}};
  }
  const CLI::App* sub = find_subcommand(top, target.front());
  if (sub == nullptr) {
    return usage_error(top, help, fmt::format("unrecognized subcommand '{}'", text::to_valid_utf8(target.front())));
  }
  return ParseExit{0, help_text(top, *sub), {}};
}

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty()) {
    return "corvane-ti";
  }
  const std::string name = std::filesystem::path(args.front()).filename().string();
  return name.empty() ? "corvane-ti" : name;
}

} // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args, const EnvLookup& env) {
  const auto top = build_cli_command(program_name(args), env);
  if (args.size() <= 1) {
    return ParseExit{2, {}, help_text(*top, *top)};
  }
  const CLI::App* command = top.get();
  auto normalized = normalize_arguments(*top, std::span(args).subspan(1), command);
  if (!normalized) {
    return usage_error(*top, *command, normalized.error().message);
  }
  try {
    std::reverse(normalized->begin(), normalized->end()); // CLI11 reads from the back
    top->parse(*normalized);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, help_text(*top, chosen_command(*top)), {}};
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{0, std::string(version.what()) + "\n", {}};
  } catch (const CLI::RequiredError& error) {
    const CLI::App& chosen = chosen_command(*top);
    return usage_error(*top, chosen, missing_required_message(*top, chosen, error.what()));
  } catch (const CLI::ParseError& error) {
    return usage_error(*top, chosen_command(*top), error.what());
  }
  if (const CLI::App& chosen = chosen_command(*top); chosen.get_name() == k_help_subcommand) {
    return run_help_subcommand(*top, chosen);
  }
  auto cli = read_cli(*top);
  if (!cli) {
    return usage_error(*top, chosen_command(*top), cli.error().message);
  }
  return std::move(*cli);
}

core::Cli read_cli_args(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto outcome = parse_command_line(args, [](const std::string& name) { return env::raw(name.c_str()); });
  if (auto* cli = std::get_if<core::Cli>(&outcome)) {
    return std::move(*cli);
  }
  const auto& exit = std::get<ParseExit>(outcome);
  std::cout << exit.out << std::flush;
  std::cerr << exit.err << std::flush;
  std::exit(exit.exit_code); // NOLINT(concurrency-mt-unsafe): no other thread has started yet
}

} // namespace cti::main
