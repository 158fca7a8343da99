#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cti::text {

// Finds which of a fixed list of byte strings occur in a text, in one pass over the text
// (an Aho-Corasick automaton). Terms may overlap or lie inside one another; each is reported
// once however often it occurs. Build once, then share read-only between threads.
class TermMatcher {
public:
  // `terms` are matched byte for byte; an empty term never matches. The views must outlive
  // the matcher only during construction.
  explicit TermMatcher(const std::vector<std::string_view>& terms);

  std::size_t size() const { return term_count_; }
  // The length of the longest term.
  std::size_t longest() const { return longest_; }

  // Marks in `found` (resized to size()) the index of every term that occurs in `text`.
  void find(std::string_view text, std::vector<bool>& found) const;
  // As above, and lists in `ids` each found index once, in order of first occurrence.
  void find(std::string_view text, std::vector<bool>& found, std::vector<std::uint32_t>& ids) const;
  // As above, but adds to what `found` (sized already) and `ids` hold, so that several texts
  // give the terms of all of them.
  void add_found(std::string_view text, std::vector<bool>& found, std::vector<std::uint32_t>& ids) const;
  // True when any term occurs in `text`.
  bool contains_any(std::string_view text) const;

private:
  // A transition target with this bit set is a state at which terms end.
  static constexpr std::uint32_t k_has_terms = 1U << 31;

  // States are held as the offset of their row in `next_`.
  std::uint32_t step(std::uint32_t row, unsigned char byte) const {
    return next_[(row & ~k_has_terms) + byte_class_[byte]];
  }

  std::size_t term_count_ = 0;
  std::size_t longest_ = 0;
  std::size_t class_count_ = 1;          // byte classes: one per byte used in a term, plus "other"
  std::uint8_t byte_class_[256] = {};    // 0 is the class of bytes that no term uses
  std::vector<std::uint32_t> next_;      // row of a state + class -> row of the next (| k_has_terms)
  std::vector<std::uint32_t> out_begin_; // per state, its range in out_terms_ (size states + 1)
  std::vector<std::uint32_t> out_terms_; // the terms that end at each state, suffixes included
};

} // namespace cti::text
