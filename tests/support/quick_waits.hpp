#pragma once

#include <chrono>

// The short pauses and time limits of corvane-ti-quick (tests/programs/corvane_ti_quick.cpp),
// the console program built for black-box tests of what a pause or a time limit does.
namespace cti::test::quick {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds enrich_pause = 100ms;
// Long enough for a stand-in's answer on a loaded machine under the sanitizers.
inline constexpr std::chrono::milliseconds virustotal_limit = 1s;
inline constexpr std::chrono::milliseconds urlhaus_limit = 1500ms;
// The download speed is judged a second at a time: one second is the shortest stall.
inline constexpr std::chrono::seconds pdf_stall = 1s;
inline constexpr std::chrono::seconds taxii_stall = 1s;
inline constexpr std::chrono::milliseconds taxii_first_byte = 3s;
// Past the one second after which a wait for the database's write lock is told on standard error.
inline constexpr std::chrono::milliseconds write_lock_limit = 2500ms;

} // namespace cti::test::quick
