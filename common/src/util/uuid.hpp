#pragma once

#include <string>

#include "util/error.hpp"

namespace cti::uuid {

// A random version-4 UUID from the operating system's random source, in its lower-case
// hyphenated form (8-4-4-4-12); fails only when the random source does.
Result<std::string> random_v4();

} // namespace cti::uuid
