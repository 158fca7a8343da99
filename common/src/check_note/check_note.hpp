#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Notes that the running build of the program accepted a given content, so that a later run of
// the same build can skip a costly check whose verdict depends on that content alone. A note
// names the build by its GNU build id and the content by its BLAKE2b-256 hash: a changed content
// or another build never matches it, whatever the files' times say.
namespace cti::check_note {

// The note for `content` checked by this build; none when the program carries no build id.
std::optional<std::string> note_for(std::string_view content);

// True when the file at `path` holds exactly `note`.
bool holds(const std::filesystem::path& path, const std::string& note);

// Writes `note` to `path` (creating its folder), whole or not at all. A note only saves work, so
// a failure to write it is not reported.
void record(const std::filesystem::path& path, const std::string& note);

} // namespace cti::check_note
