#include "observables/behavior_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>

#include "observables/text_checks.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::observables {

namespace {

constexpr std::size_t k_min_word = 4;
constexpr std::size_t k_near_shared_words = 7;
// Below this many kept behaviours of a type, comparing with each costs less than the indexes.
constexpr std::size_t k_indexed_from = 32;

// The words of `normalized` (4 bytes or more) that have a word on either side: a text that
// holds `normalized` has each of them as a whole word.
std::vector<std::string_view> interior_words(std::string_view normalized) {
  std::vector<std::string_view> pieces = text::split(normalized, ' ');
  std::vector<std::string_view> words;
  for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
    if (pieces[k].size() >= k_min_word) {
      words.push_back(pieces[k]);
    }
  }
  return words;
}

// Keeps the behaviours and finds, for a new candidate, the first kept one of its type that is
// near it. Comparing each candidate with every kept behaviour of its type would take time
// quadratic in their number (a log of many similar lines makes thousands); indexes by word name
// the few kept behaviours that can be near, and only those are compared. An index may still list
// a behaviour that was replaced since: every listed one is checked again in full.
class Merger {
public:
  void offer(Candidate candidate) {
    Group& group = groups_[candidate.behavior.behavior_type];
    const std::optional<std::size_t> match = first_near(group, candidate);
    if (!match) {
      group.members.push_back(kept_.size());
      kept_.push_back(std::move(candidate));
      if (group.indexed) {
        index(group, kept_.size() - 1);
      } else if (group.members.size() >= k_indexed_from) {
        group.indexed = true;
        for (const std::size_t slot : group.members) {
          index(group, slot);
        }
      }
    } else if (candidate.behavior.score > kept_[*match].behavior.score) {
      kept_[*match] = std::move(candidate);
      if (group.indexed) {
        index(group, *match);
      }
    }
  }

  std::vector<Behavior> take() && {
    std::vector<Behavior> out;
    out.reserve(kept_.size());
    for (Candidate& candidate : kept_) {
      out.push_back(std::move(candidate.behavior));
    }
    return out;
  }

private:
  using Slots = std::vector<std::size_t>;

  struct Group {
    Slots members;                                  // every kept behaviour of the type
    bool indexed = false;                           // whether the maps below are kept
    std::unordered_map<std::string, Slots> words;   // word -> kept behaviours having it
    std::unordered_map<std::string, Slots> anchors; // word -> kept behaviours filed under it
    Slots unanchored;                               // kept behaviours without an interior word
  };

  static const Slots* find(const std::unordered_map<std::string, Slots>& map, std::string_view key) {
    const auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
  }

  static std::size_t frequency(const Group& group, std::string_view word) {
    const Slots* slots = find(group.words, word);
    return slots == nullptr ? 0 : slots->size();
  }

  // The interior word of `words` that the fewest kept behaviours have.
  static std::optional<std::string_view> rarest(const Group& group, const std::vector<std::string_view>& words) {
    std::optional<std::string_view> best;
    for (const std::string_view word : words) {
      if (!best || frequency(group, word) < frequency(group, *best)) {
        best = word;
      }
    }
    return best;
  }

  void index(Group& group, std::size_t slot) {
    const Candidate& kept = kept_[slot];
    for (const std::string_view word : kept.words) {
      Slots& slots = group.words[std::string(word)];
      if (slots.empty() || slots.back() != slot) {
        slots.push_back(slot);
      }
    }
    // A candidate that holds this evidence has each of its interior words: one of them suffices
    // to find it.
    if (const auto anchor = rarest(group, interior_words(kept.normalized))) {
      group.anchors[std::string(*anchor)].push_back(slot);
    } else {
      group.unanchored.push_back(slot);
    }
  }

  std::optional<std::size_t> first_near(const Group& group, const Candidate& candidate) const {
    if (!group.indexed) {
      const auto slot = std::find_if(group.members.begin(), group.members.end(),
                                     [&](std::size_t member) { return near(kept_[member], candidate); });
      return slot == group.members.end() ? std::nullopt : std::optional<std::size_t>(*slot);
    }
    Slots maybe;
    auto add = [&maybe](const Slots* slots) {
      if (slots != nullptr) {
        maybe.insert(maybe.end(), slots->begin(), slots->end());
      }
    };
    // More than seven shared words: one of them is among any (size - 7) of the candidate's words;
    // the rarest give the fewest behaviours to check.
    if (candidate.words.size() > k_near_shared_words) {
      std::vector<std::string_view> by_rarity = candidate.words;
      std::sort(by_rarity.begin(), by_rarity.end(),
                [&](std::string_view a, std::string_view b) { return frequency(group, a) < frequency(group, b); });
      for (std::size_t k = 0; k < by_rarity.size() - k_near_shared_words; ++k) {
        add(find(group.words, by_rarity[k]));
      }
    }
    // A kept evidence that holds the candidate's has all of the candidate's interior words.
    if (const auto word = rarest(group, interior_words(candidate.normalized))) {
      add(find(group.words, *word));
    } else {
      add(&group.members);
    }
    // The candidate's evidence holds a kept one: it has that one's anchor word.
    for (const std::string_view word : candidate.words) {
      add(find(group.anchors, word));
    }
    add(&group.unanchored);

    std::sort(maybe.begin(), maybe.end());
    maybe.erase(std::unique(maybe.begin(), maybe.end()), maybe.end());
    for (const std::size_t slot : maybe) {
      if (near(kept_[slot], candidate)) {
        return slot;
      }
    }
    return std::nullopt;
  }

  std::vector<Candidate> kept_;
  std::unordered_map<std::string, Group> groups_;
};

} // namespace

Candidate make_candidate(Behavior behavior, std::string_view lowered_unit, bool evidence_cut) {
  Candidate candidate{std::move(behavior), {}, {}};
  candidate.normalized =
      evidence_cut ? text::to_lower(normalize_unit_text(candidate.behavior.evidence)) : std::string(lowered_unit);
  // Normalised text holds no white space but single blanks.
  for (const std::string_view word : text::split(candidate.normalized, ' ')) {
    if (word.size() >= k_min_word) {
      candidate.words.push_back(word);
    }
  }
  std::sort(candidate.words.begin(), candidate.words.end());
  candidate.words.erase(std::unique(candidate.words.begin(), candidate.words.end()), candidate.words.end());
  return candidate;
}

bool near(const Candidate& a, const Candidate& b) {
  if (contains_text(a.normalized, b.normalized) || contains_text(b.normalized, a.normalized)) {
    return true;
  }
  std::size_t shared = 0;
  auto left = a.words.begin();
  auto right = b.words.begin();
  while (left != a.words.end() && right != b.words.end()) {
    if (*left < *right) {
      ++left;
    } else if (*right < *left) {
      ++right;
    } else {
      if (++shared > k_near_shared_words) {
        return true;
      }
      ++left;
      ++right;
    }
  }
  return false;
}

std::vector<Behavior> merge_near_duplicates(std::vector<Candidate> candidates) {
  Merger merger;
  for (Candidate& candidate : candidates) {
    merger.offer(std::move(candidate));
  }
  return std::move(merger).take();
}

} // namespace cti::observables
