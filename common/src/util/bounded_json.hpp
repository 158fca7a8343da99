#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

// JSON documents from outside, parsed with a bound on how deep they nest.
namespace cti::json {

// The deepest nesting of arrays and objects a document from outside may have: far beyond any
// real document, and shallow enough that nlohmann::json's recursive walks of a parsed value
// (writing it out, copying it, comparing it) stay well within a thread's stack.
inline constexpr std::size_t k_max_depth = 512;

// The message of a document nested deeper than k_max_depth.
std::string too_deep_message();

// Parses `text` as one JSON document with nothing but white space after it. Fails with the
// parser's message (without nlohmann::json's tag), or with too_deep_message() for a document that
// nests deeper than k_max_depth, which is refused before any of its deeper values is built.
Result<nlohmann::json> parse_bounded(std::string_view text);

// Receives one element of a streamed array; a failure ends the parse with it.
using ElementSink = std::function<Result<void>(nlohmann::json element)>;

// parse_bounded for a document whose top-level object holds a long array in `member`: each
// element of that array goes to `each`, in order, as soon as it has been read, and the array
// stays empty in the document returned, so that the elements are never held all at once. The
// elements read before a failure have been handed on already.
Result<nlohmann::json> parse_bounded(std::string_view text, std::string_view member, const ElementSink& each);

// Appends `text`, one JSON document, to `out` as parse_bounded and nlohmann::json's compact dump
// would write it (members of every object in key order, a repeated key's last value kept),
// without building the document: what it holds at once is about the size of the text's largest
// object or array, where a parsed document takes many times the text's size. False, with `out`
// as it was, where parse_bounded would fail.
bool append_compact(std::string_view text, std::string& out);

} // namespace cti::json
