/*
 * Builds an Aho-Corasick automaton over byte classes and runs it over texts. The constructor maps
 * each byte that a term uses to a class and builds a trie. It then fills every missing transition
 * through failure links in breadth-first order. Finally it flattens the per-state term lists into
 * out_begin_/out_terms_ and rewrites each transition as a row offset, flagged with k_has_terms
 * where terms end. The find overloads reset their outputs and call add_found; add_found and
 * contains_any walk next_ one byte at a time through step.
 */
#include "text/term_matcher.hpp"

#include <algorithm>
#include <deque>

namespace cti::text {

TermMatcher::TermMatcher(const std::vector<std::string_view>& terms) : term_count_(terms.size()) {
  for (const std::string_view term : terms) {
    longest_ = std::max(longest_, term.size());
    for (const char ch : term) {
      // Classes are handed out in first-seen order, so for terms {"he","she"} the bytes h, e and s
      // get 1, 2 and 3, and class_count_ ends at 4.
      auto& cls = byte_class_[static_cast<unsigned char>(ch)];
      if (cls == 0) {
        cls = static_cast<std::uint8_t>(class_count_++);
      }
    }
  }

  // The trie, with 0 as "no edge" (the root is state 0 and never a target).
  std::vector<std::uint32_t> trie(class_count_, 0);
  std::vector<std::vector<std::uint32_t>> ends(1);
  for (std::uint32_t index = 0; index < terms.size(); ++index) {
    if (terms[index].empty()) {
      continue;
    }
    std::uint32_t state = 0;
    for (const char ch : terms[index]) {
      // Rows are class_count_ wide; each new state gets a zeroed row from the resize below, so an
      // unset slot reads as "no edge".
      const std::size_t slot = state * class_count_ + byte_class_[static_cast<unsigned char>(ch)];
      if (trie[slot] == 0) {
        trie[slot] = static_cast<std::uint32_t>(ends.size());
        ends.emplace_back();
        trie.resize(ends.size() * class_count_, 0);
      }
      state = trie[slot];
    }
    // Duplicate terms end at the same state, so both of their indices are listed there.
    ends[state].push_back(index);
  }

  // Breadth-first: complete the transitions through the failure links and inherit the
  // terms that end at each state's longest proper suffix.
  const std::size_t states = ends.size();
  next_ = trie;
  std::vector<std::uint32_t> fail(states, 0);
  std::deque<std::uint32_t> queue;
  for (std::size_t cls = 0; cls < class_count_; ++cls) {
    if (const std::uint32_t child = trie[cls]; child != 0) {
      queue.push_back(child);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    // fail[state] is shallower than state, so breadth-first order has already completed its term
    // list and its row in next_; via_fail below relies on the same fact.
    const auto& inherited = ends[fail[state]];
    ends[state].insert(ends[state].end(), inherited.begin(), inherited.end());
    for (std::size_t cls = 0; cls < class_count_; ++cls) {
      const std::size_t slot = state * class_count_ + cls;
      const std::uint32_t child = trie[slot];
      const std::uint32_t via_fail = next_[fail[state] * class_count_ + cls];
      if (child != 0) {
        fail[child] = via_fail;
        queue.push_back(child);
      } else {
        next_[slot] = via_fail;
      }
    }
  }

  out_begin_.reserve(states + 1);
  for (const auto& list : ends) {
    out_begin_.push_back(static_cast<std::uint32_t>(out_terms_.size()));
    out_terms_.insert(out_terms_.end(), list.begin(), list.end());
  }
  out_begin_.push_back(static_cast<std::uint32_t>(out_terms_.size()));
  for (std::uint32_t& target : next_) {
    const bool has_terms = !ends[target].empty();
    // State numbers become row offsets so that step needs only an addition: with 4 classes, state
    // 2 becomes 8, or 8 | k_has_terms if any term ends there.
    target = static_cast<std::uint32_t>(target * class_count_) | (has_terms ? k_has_terms : 0);
  }
}

void TermMatcher::find(std::string_view text, std::vector<bool>& found) const {
  std::vector<std::uint32_t> ids;
  find(text, found, ids);
}

void TermMatcher::find(std::string_view text, std::vector<bool>& found, std::vector<std::uint32_t>& ids) const {
  found.assign(term_count_, false);
  ids.clear();
  add_found(text, found, ids);
}

void TermMatcher::add_found(std::string_view text, std::vector<bool>& found, std::vector<std::uint32_t>& ids) const {
  std::uint32_t state = 0;
  for (const char ch : text) {
    state = step(state, static_cast<unsigned char>(ch));
    if ((state & k_has_terms) == 0) {
      continue;
    }
    // Dividing the offset by class_count_ recovers the state number that out_begin_ is indexed by.
    const std::size_t bare = (state & ~k_has_terms) / class_count_;
    for (std::uint32_t k = out_begin_[bare]; k < out_begin_[bare + 1]; ++k) {
      const std::uint32_t term = out_terms_[k];
      // Checking found first means each index enters ids once, at its first end position, even
      // across several add_found calls.
      if (!found[term]) {
        found[term] = true;
        ids.push_back(term);
      }
    }
  }
}

bool TermMatcher::contains_any(std::string_view text) const {
  std::uint32_t state = 0;
  for (const char ch : text) {
    state = step(state, static_cast<unsigned char>(ch));
    // A flagged state means some term ends at this byte, so the scan stops at the first one.
    if ((state & k_has_terms) != 0) {
      return true;
    }
  }
  return false;
}

} // namespace cti::text
