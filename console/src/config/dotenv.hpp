#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cti::config {

// The assignments of a ".env" text, in order, up to the first line that does not parse.
// Lines are `NAME=value` with an optional `export ` in front; blank lines and lines starting
// with '#' are skipped. Values are taken literally in single quotes, with the escapes \n, \r,
// \t, \", \\ and \$ in double quotes (both may span lines), and otherwise up to a " #" comment,
// trimmed. No variable expansion.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// The ".env" file in `start` or the nearest parent folder that has one.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Loads the ".env" found from the working folder into the process environment. Variables that
// are already set keep their value. Every failure, a missing file included, is ignored. It sets
// variables, so it runs before any other thread starts.
void load_dotenv();

} // namespace cti::config
