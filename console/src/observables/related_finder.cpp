/*
 * Builds the indexes RelatedFinder::related uses, once per observable list. Each unit is then
 * answered by collecting entry indexes into hits_ from three sources. The automaton finds texts
 * shorter than a gram, the rarest-gram lists find longer values and evidences the unit holds, and
 * the sorted evidence windows find evidences that hold the unit. The constructor counts every gram
 * before filing any text, because a text's rarest gram is known only once all counts are in. The
 * scratch vectors are members that each call clears, so one finder serves units one at a time.
 */
#include "observables/related_finder.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_set>

#include "observables/text_checks.hpp"
#include "text/unicode.hpp"

namespace cti::observables {

namespace {

// The counting table holds at most this many counters (16 MB).
constexpr std::size_t k_max_related_counters = std::size_t{1} << 22;

} // namespace

RelatedFinder::RelatedFinder(const std::vector<Observable>& observables, std::size_t* compared)
    : entries_(lower(observables)), counts_(counters_for(entries_)), compared_(compared) {
  std::vector<std::string_view> short_terms;
  for (std::uint32_t text = 0; text < 2 * entries_.size(); ++text) {
    const std::string_view bytes = text_of(text);
    for (std::size_t pos = 0; pos + k_gram_bytes <= bytes.size(); ++pos) {
      // The table's size is a power of two, so masking with size - 1 picks a counter. The
      // saturating add keeps a very common gram from wrapping to 0 and then looking like the
      // rarest.
      std::uint32_t& counter = counts_[mixed_gram_at(bytes, pos) & (counts_.size() - 1)];
      counter += counter != std::numeric_limits<std::uint32_t>::max() ? 1 : 0;
    }
    if (bytes.size() < k_gram_bytes) {
      short_texts_.push_back(text);
      short_terms.push_back(bytes);
    }
  }
  // A short text's term id is its place in short_texts_, which related maps back to an entry by
  // halving.
  short_matcher_.emplace(short_terms);
  short_found_.assign(short_matcher_->size(), false);
  filed_at_.assign(2 * entries_.size(), 0);
  // About 16 filter bits per entry, rounded up to a power of two and at least 64. Example: 10
  // entries give 160 bits, rounded to 256 bits in 4 words.
  filed_bits_.assign(std::bit_ceil(std::max<std::size_t>(64, entries_.size() * 16)) / 64, 0);
  for (std::uint32_t text = 0; text < 2 * entries_.size(); ++text) {
    const std::string_view bytes = text_of(text);
    if (bytes.size() >= k_gram_bytes) {
      const auto [key, pos] = rarest_gram(bytes);
      filed_.add(key, text);
      filed_at_[text] = static_cast<std::uint32_t>(pos);
      set_filed_bit(key);
    }
  }
  for (std::uint32_t index = 0; index < entries_.size(); ++index) {
    const std::string& evidence = entries_[index].evidence;
    longest_evidence_ = std::max(longest_evidence_, evidence.size());
    for (std::size_t pos = 0; pos + k_gram_bytes <= evidence.size(); ++pos) {
      windows_.emplace_back(mixed_gram_at(evidence, pos), index);
    }
  }
  // Sorted by gram, then entry. Duplicates are removed, so an evidence holding a gram several
  // times is listed once under it.
  std::sort(windows_.begin(), windows_.end());
  windows_.erase(std::unique(windows_.begin(), windows_.end()), windows_.end());
}

std::vector<std::string> RelatedFinder::related(std::string_view lowered_unit) {
  hits_.clear();
  short_ids_.clear();
  short_matcher_->add_found(lowered_unit, short_found_, short_ids_);
  for (const std::uint32_t id : short_ids_) {
    // Each flag is cleared at once, so short_found_ is all false again for the next unit.
    short_found_[id] = false;
    hits_.push_back(short_texts_[id] / 2);
  }
  count(short_ids_.size());
  if (lowered_unit.size() >= k_gram_bytes) {
    add_filed_in(lowered_unit);
    // An evidence shorter than the unit cannot hold it, so the window search is skipped.
    if (lowered_unit.size() <= longest_evidence_) {
      add_evidences_holding(lowered_unit);
    }
  }
  // Sorting the entry indexes gives list order and merges entries hit by more than one source.
  std::sort(hits_.begin(), hits_.end());
  hits_.erase(std::unique(hits_.begin(), hits_.end()), hits_.end());
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (const std::uint32_t index : hits_) {
    const Observable& observable = *entries_[index].observable;
    std::string entry = observable.kind + "=" + observable.value;
    // Entries that differ only in case are one.
    if (taken.insert(text::to_lower(entry)).second) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::vector<RelatedFinder::Entry> RelatedFinder::lower(const std::vector<Observable>& observables) {
  std::vector<Entry> entries;
  entries.reserve(observables.size());
  for (const Observable& observable : observables) {
    entries.push_back({&observable, text::to_lower(observable.value), text::to_lower(observable.evidence)});
  }
  return entries;
}

std::vector<std::uint32_t> RelatedFinder::counters_for(const std::vector<Entry>& entries) {
  std::size_t bytes = 0;
  for (const Entry& entry : entries) {
    bytes += entry.value.size() + entry.evidence.size();
  }
  // Example: 1,000 bytes of values and evidences give 1,024 counters, and fewer than 64 bytes
  // still give 64.
  return std::vector<std::uint32_t>(std::bit_ceil(std::clamp<std::size_t>(bytes, 64, k_max_related_counters)), 0);
}

std::string_view RelatedFinder::text_of(std::uint32_t text) const {
  const Entry& entry = entries_[text / 2];
  return text % 2 == 0 ? entry.value : entry.evidence;
}

void RelatedFinder::count(std::size_t compared) const {
  if (compared_ != nullptr) {
    *compared_ += compared;
  }
}

std::uint32_t RelatedFinder::rarity(std::uint64_t key) const { return counts_[key & (counts_.size() - 1)]; }

std::pair<std::uint64_t, std::size_t> RelatedFinder::rarest_gram(std::string_view bytes) const {
  // bytes must be at least a gram long, because position 0 is read unconditionally.
  std::pair<std::uint64_t, std::size_t> rarest{mixed_gram_at(bytes, 0), 0};
  std::uint32_t least = rarity(rarest.first);
  for (std::size_t pos = 1; pos + k_gram_bytes <= bytes.size(); ++pos) {
    const std::uint64_t key = mixed_gram_at(bytes, pos);
    if (rarity(key) < least) {
      least = rarity(key);
      rarest = {key, pos};
    }
  }
  return rarest;
}

void RelatedFinder::set_filed_bit(std::uint64_t key) {
  // Uses the key's upper 32 bits, while the counters use its low bits. Every filed key sets its
  // bit, so a shared bit only costs an empty or mismatched list lookup and never hides a filed
  // text.
  const std::size_t bit = (key >> 32) & (filed_bits_.size() * 64 - 1);
  filed_bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool RelatedFinder::filed_bit(std::uint64_t key) const {
  const std::size_t bit = (key >> 32) & (filed_bits_.size() * 64 - 1);
  return (filed_bits_[bit / 64] >> (bit % 64) & 1U) != 0;
}

void RelatedFinder::add_filed_in(std::string_view unit) {
  for (std::size_t pos = 0; pos + k_gram_bytes <= unit.size(); ++pos) {
    const std::uint64_t key = mixed_gram_at(unit, pos);
    if (!filed_bit(key)) {
      continue;
    }
    slots_.clear();
    filed_.append(key, slots_);
    count(slots_.size());
    for (const std::size_t slot : slots_) {
      const auto text = static_cast<std::uint32_t>(slot);
      const std::string_view bytes = text_of(text);
      const std::size_t at = filed_at_[text];
      // The text's rarest gram sits at `at` in it, so if the unit holds the text, the text starts
      // at pos - at. Example: "rundll32.exe" filed at 3 ("dll32.ex") is found at pos 7 in "run
      // rundll32.exe x", and the 12 bytes at 4 are compared. The byte comparison also rejects
      // different grams that share a key.
      if (pos >= at && unit.size() - (pos - at) >= bytes.size() && unit.substr(pos - at, bytes.size()) == bytes) {
        hits_.push_back(text / 2);
      }
    }
  }
}

void RelatedFinder::add_evidences_holding(std::string_view unit) {
  // Any evidence holding the unit holds every gram of it, so only the windows under the unit's
  // rarest gram, by the shared counters, are checked. contains_text settles the rest.
  const std::uint64_t key = rarest_gram(unit).first;
  for (auto it = std::lower_bound(windows_.begin(), windows_.end(), std::pair(key, std::uint32_t{0}));
       it != windows_.end() && it->first == key; ++it) {
    count(1);
    if (contains_text(entries_[it->second].evidence, unit)) {
      hits_.push_back(it->second);
    }
  }
}

} // namespace cti::observables
