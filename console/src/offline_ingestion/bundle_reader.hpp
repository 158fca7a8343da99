#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/file.hpp"

// The reading of a STIX bundle document as the file is read: the top-level members the import
// needs, and each element of `objects` handed on once complete and then dropped, so that memory
// follows the largest object and not the file.
namespace cti::offline_ingestion {

struct BundleCallbacks {
  // The bundle's `id` once read: its text, or none when it is null. Not called without an `id`.
  std::function<Result<void>(std::optional<std::string_view> id)> on_id;
  // Each element of `objects` that is an object or an array, in file order.
  std::function<Result<void>(const nlohmann::json& element)> on_object;
};

// Reads the bundle document in `file`, whose path its errors name as `shown_path`. Fails with
// "read STIX file: " + `shown_path` when the file cannot be read or is not UTF-8, with
// "parse STIX JSON: " + `shown_path` when it is no JSON, not of the bundle's form (`type` a
// string, `id` a string or null, `objects` an array or null, none of them twice) or holds a NUL
// character in a string, with "Not a STIX bundle (type != bundle): " + `shown_path`, and with a
// callback's own error as it is. The callbacks may have run before a failure.
Result<void> read_bundle(file::InputFile& file, std::string_view shown_path, const BundleCallbacks& callbacks);

} // namespace cti::offline_ingestion
