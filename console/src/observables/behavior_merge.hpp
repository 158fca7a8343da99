#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "observables/behaviors.hpp"
#include "observables/observables.hpp"

namespace cti::observables {

// A behaviour on its way to the merge, with what the nearness test compares.
struct Candidate {
  Behavior behavior;
  std::string normalized;              // the evidence normalised and lower-cased
  std::vector<std::string_view> words; // its distinct words of 4 bytes or more, sorted
};

// The candidate of `behavior`, found in the unit whose lower-cased form is `lowered_unit`
// (normalised already, so it is the normalised evidence unless `evidence_cut`).
Candidate make_candidate(Behavior behavior, std::string_view lowered_unit, bool evidence_cut);

// True when the evidence of one holds the other's (normalised, lower-cased), or when they share
// more than seven words of 4 bytes or more.
bool near(const Candidate& a, const Candidate& b);

// The candidate behaviours of `text`, whose host observables are `observables`, before the merge.
// Adds to `compared`, when given, how many values and evidences of observables were compared with
// a piece of the text, for the tests that bound that work.
std::vector<Candidate> behavior_candidates(std::string_view text, const std::vector<Observable>& observables,
                                           std::size_t* compared = nullptr);

// What a merge did, for the tests that bound it: kept behaviours compared with a candidate, and
// kept behaviours the indexes named as maybe near one (before duplicates are dropped).
struct MergeWork {
  std::size_t compared = 0;
  std::size_t listed = 0;
};

// The behaviours of `candidates`, in order, where a candidate near a behaviour of its type kept
// before it replaces that behaviour in its place when it scores higher, and is dropped otherwise.
// Adds what it did to `work`, when given.
std::vector<Behavior> merge_near_duplicates(std::vector<Candidate> candidates, MergeWork* work = nullptr);

} // namespace cti::observables
