#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

// JSON documents from outside, parsed with a bound on how deep they nest.
namespace cti::json {

// The deepest nesting of arrays and objects a document from outside may have: far beyond any
// real document, and shallow enough that the library's recursive walks of a parsed value
// (writing it out, copying it, comparing it) stay well within a thread's stack.
inline constexpr std::size_t k_max_depth = 512;

// The message of a document nested deeper than k_max_depth.
std::string too_deep_message();

// Parses `text` as one JSON document with nothing but white space after it. Fails with the
// parser's message (without the library's tag), or with too_deep_message() for a document that
// nests deeper than k_max_depth, which is refused before any of its deeper values is built.
Result<nlohmann::json> parse_bounded(std::string_view text);

} // namespace cti::json
