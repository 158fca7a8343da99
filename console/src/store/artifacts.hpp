#pragma once

#include <string>
#include <string_view>

namespace cti::store {

// The error context of an --file that add-artifact cannot read: "reading file " and the path.
std::string artifact_read_context(std::string_view path);

} // namespace cti::store
