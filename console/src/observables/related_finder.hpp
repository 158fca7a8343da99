#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "observables/key_lists.hpp"
#include "observables/observables.hpp"
#include "text/term_matcher.hpp"

namespace cti::observables {

// Finds the observables related to a unit of text: the unit holds the observable's value or its
// evidence, or its evidence holds the unit (all compared in lower case). A text can have as many
// observables as lines (a list of command lines), many of one wording, so a unit is never
// compared with each of them; values and evidences are found by their grams (8 bytes):
// - one of at least a gram is filed under its rarest gram: a unit that holds it holds that gram,
//   and is compared with what is filed under each of its grams, at that gram's place;
// - shorter ones are found whole by an automaton;
// - an evidence that holds the unit holds the unit's rarest gram: only those are compared.
// Rarity is counted over the grams of all values and evidences in a table of fixed size, where
// grams that share a counter add up: a count is never below the true one, and only the order
// matters.
class RelatedFinder {
public:
  // A finder over `observables`, which must outlive it. Adds to `compared`, when given, how many
  // values and evidences were compared with a unit.
  RelatedFinder(const std::vector<Observable>& observables, std::size_t* compared);

  // The entries kind "=" value of the observables related to `lowered_unit` (lower-cased), in
  // list order, each once (entries that differ only in case are one).
  std::vector<std::string> related(std::string_view lowered_unit);

private:
  struct Entry {
    const Observable* observable;
    std::string value;    // lower-cased
    std::string evidence; // lower-cased
  };

  static std::vector<Entry> lower(const std::vector<Observable>& observables);
  static std::vector<std::uint32_t> counters_for(const std::vector<Entry>& entries);

  // The texts looked for: entry i's value is text 2i, its evidence text 2i + 1.
  std::string_view text_of(std::uint32_t text) const;
  void count(std::size_t compared) const;
  std::uint32_t rarity(std::uint64_t key) const;
  // The rarest gram of `bytes` (at least a gram long), the first of equals, and its position.
  std::pair<std::uint64_t, std::size_t> rarest_gram(std::string_view bytes) const;
  // A filter before the lists: most grams of a unit have nothing filed under them.
  void set_filed_bit(std::uint64_t key);
  bool filed_bit(std::uint64_t key) const;
  // Adds the entries whose value or evidence of at least a gram the unit holds.
  void add_filed_in(std::string_view unit);
  // Adds the entries whose evidence holds the unit (at least a gram long).
  void add_evidences_holding(std::string_view unit);

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> counts_;      // by mixed gram
  std::vector<std::uint32_t> short_texts_; // the texts shorter than a gram, by automaton term
  std::optional<text::TermMatcher> short_matcher_;
  KeyLists filed_;                      // the texts of at least a gram, by their rarest gram
  std::vector<std::uint32_t> filed_at_; // by text, where its rarest gram starts in it
  std::vector<std::uint64_t> filed_bits_;
  // Every mixed gram of every evidence, with the entry that has it, sorted.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> windows_;
  std::size_t longest_evidence_ = 0;
  std::size_t* compared_;
  // Reused by every unit.
  std::vector<bool> short_found_;
  std::vector<std::uint32_t> short_ids_;
  std::vector<std::uint32_t> hits_;
  std::vector<std::size_t> slots_;
};

} // namespace cti::observables
