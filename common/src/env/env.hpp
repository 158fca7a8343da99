#pragma once

#include <optional>
#include <string>

// The one reader of the process environment. Both programs read their variables through it, so
// what counts as unset is decided here.
namespace cti::env {

// The value of `name` exactly as set, any bytes; none when it is unset.
std::optional<std::string> raw(const char* name);

// The value of `name` when it is set and valid UTF-8; a value that is not counts as unset.
std::optional<std::string> text(const char* name);

// As `text`, with an empty value counting as unset too.
std::optional<std::string> non_empty(const char* name);

} // namespace cti::env
