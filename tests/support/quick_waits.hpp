#pragma once

#include <chrono>

// The short pauses and time limits of corvane-ti-quick (tests/programs/corvane_ti_quick.cpp),
// the console program built for black-box tests of what a pause or a time limit does.
namespace cti::test::quick {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds enrich_pause = 100ms;
inline constexpr std::chrono::milliseconds virustotal_limit = 2s;
inline constexpr std::chrono::milliseconds urlhaus_limit = 3s;
inline constexpr std::chrono::seconds pdf_stall = 2s;
inline constexpr std::chrono::seconds taxii_stall = 2s;

} // namespace cti::test::quick
