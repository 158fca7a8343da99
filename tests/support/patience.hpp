#pragma once

#include <chrono>

namespace cti::test {

// How many times longer than in the Release build a program built with a sanitizer may take to
// reach a state a test waits for: an unoptimised, instrumented window or console program is
// several times slower, more so beside the other tests of a crowded machine. A wait still ends
// as soon as its state is reached; only a failing test waits the longer limit out.
inline constexpr int k_patience =
#if defined(CTI_SANITIZED)
    4;
#else
    1;
#endif

inline std::chrono::milliseconds patient(std::chrono::milliseconds limit) { return limit * k_patience; }

} // namespace cti::test
