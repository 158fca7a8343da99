#include "observables/behavior_merge.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "observables/key_lists.hpp"
#include "observables/text_checks.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::observables {

namespace {

constexpr std::size_t k_min_word = 4;
constexpr std::size_t k_near_shared_words = 7;
// Below this many kept behaviours of a type, comparing with each costs less than the indexes.
constexpr std::size_t k_indexed_from = 32;
// Evidence that holds another is found by the pieces of 8 bytes ("grams") both have. A kept
// evidence is filed under the rarest gram of each run of 8 grams in it, so that it is found by
// the rarest gram of any evidence of at least 15 bytes that it holds: every run of that
// evidence is a run of the kept one, and that rarest gram is the rarest of each run it is in.
constexpr std::size_t k_merge_gram = k_gram_bytes;
constexpr std::size_t k_merge_run = 8;
constexpr std::size_t k_merge_found_by_gram = k_merge_gram + k_merge_run - 1;
// The rarity tables hold at most this many counters (4 MB each).
constexpr std::size_t k_merge_max_counters = std::size_t{1} << 20;

// Each gram of `normalized`, by position, mixed.
std::vector<std::uint64_t> evidence_grams(std::string_view normalized) {
  std::vector<std::uint64_t> grams;
  if (normalized.size() >= k_merge_gram) {
    grams.reserve(normalized.size() - k_merge_gram + 1);
    for (std::size_t pos = 0; pos + k_merge_gram <= normalized.size(); ++pos) {
      grams.push_back(mixed_gram_at(normalized, pos));
    }
  }
  return grams;
}

std::uint64_t merge_word_key(std::string_view word) { return std::hash<std::string_view>{}(word); }

// How often the grams and the words occur in the candidates of one merge, counted in tables of
// a fixed size where keys that share a counter add up. Only the order matters: it is one order
// for the whole merge, which the indexes below rely on, and it puts a text's own values (an
// address, a digest) before the wording its paragraphs share.
class MergeRarity {
public:
  // Grams first by count, then by value: a total order of distinct grams.
  using GramRank = std::pair<std::uint32_t, std::uint64_t>;

  explicit MergeRarity(const std::vector<Candidate>& candidates) {
    std::size_t grams = 0;
    std::size_t words = 0;
    for (const Candidate& candidate : candidates) {
      grams += candidate.normalized.size();
      words += candidate.words.size();
    }
    grams_.assign(counters_for(grams), 0);
    words_.assign(counters_for(words), 0);
    for (const Candidate& candidate : candidates) {
      for (const std::uint64_t gram : evidence_grams(candidate.normalized)) {
        add(grams_, gram);
      }
      for (const std::string_view word : candidate.words) {
        add(words_, merge_word_key(word));
      }
    }
  }

  GramRank gram_rank(std::uint64_t gram) const { return {count(grams_, gram), gram}; }

  // The words of `words` (distinct) but their seven most frequent: two evidences that share more
  // than seven words have one of these words in common.
  std::vector<std::uint64_t> rarest_words(const std::vector<std::string_view>& words) const {
    if (words.size() <= k_near_shared_words) {
      return {};
    }
    using Ranked = std::tuple<std::uint32_t, std::uint64_t, std::string_view>;
    std::vector<Ranked> ranked;
    ranked.reserve(words.size());
    for (const std::string_view word : words) {
      const std::uint64_t key = merge_word_key(word);
      ranked.emplace_back(count(words_, key), key, word);
    }
    const auto rarest = ranked.begin() + static_cast<std::ptrdiff_t>(words.size() - k_near_shared_words);
    std::partial_sort(ranked.begin(), rarest, ranked.end());
    std::vector<std::uint64_t> keys;
    keys.reserve(words.size() - k_near_shared_words);
    for (auto it = ranked.begin(); it != rarest; ++it) {
      keys.push_back(std::get<1>(*it));
    }
    return keys;
  }

private:
  static std::size_t counters_for(std::size_t keys) {
    return std::bit_ceil(std::clamp<std::size_t>(keys, 64, k_merge_max_counters));
  }
  static void add(std::vector<std::uint32_t>& table, std::uint64_t key) {
    std::uint32_t& counter = table[key & (table.size() - 1)];
    counter += counter != std::numeric_limits<std::uint32_t>::max() ? 1 : 0;
  }
  static std::uint32_t count(const std::vector<std::uint32_t>& table, std::uint64_t key) {
    return table[key & (table.size() - 1)];
  }

  std::vector<std::uint32_t> grams_;
  std::vector<std::uint32_t> words_;
};

// What the indexes read of one evidence.
struct MergeProbe {
  std::vector<std::uint64_t> grams;         // by position
  std::optional<std::uint64_t> rarest_gram; // none when the evidence is shorter than a gram
  std::vector<std::uint64_t> rarest_words;  // see MergeRarity::rarest_words
};

// Keeps the behaviours and finds, for a new candidate, the first kept one of its type that is
// near it. Comparing each candidate with every kept behaviour of its type would take time
// quadratic in their number: an indicator appendix repeats one wording with other values in every
// paragraph and makes thousands, which share that wording without being near. Once a type has
// many, indexes name the few kept behaviours that can be near, found by what is rare in the text
// (its values), and only those are compared:
// - more than seven shared words: each is filed under its words but the seven most frequent, and
//   a candidate shares one of its own such words with each behaviour it is near so;
// - a kept evidence holding the candidate's: see k_merge_run;
// - the candidate's evidence holding a kept one: each is filed under its rarest gram, which the
//   candidate then has.
// An index may still list a behaviour that was replaced since: every listed one is checked in
// full.
class Merger {
public:
  Merger(const std::vector<Candidate>& candidates, MergeWork& work) : candidates_(candidates), work_(work) {}

  void offer(std::size_t index) {
    const Candidate& candidate = candidates_[index];
    Group& group = groups_[candidate.behavior.behavior_type];
    if (!group.indexed && group.members.size() >= k_indexed_from) {
      group.indexed = true;
      for (const std::size_t slot : group.members) {
        file(group, slot, probe_of(kept(slot)));
      }
    }
    const std::optional<MergeProbe> probe = group.indexed ? std::optional(probe_of(candidate)) : std::nullopt;
    const std::optional<std::size_t> match =
        probe ? first_listed_near(group, candidate, *probe) : first_member_near(group, candidate);
    if (!match) {
      group.members.push_back(kept_.size());
      kept_.push_back(index);
      if (probe) {
        file(group, kept_.size() - 1, *probe);
      }
    } else if (candidate.behavior.score > kept(*match).behavior.score) {
      kept_[*match] = index;
      if (probe) {
        file(group, *match, *probe);
      }
    }
  }

  // The kept candidates, by their index in the candidates, in order.
  const std::vector<std::size_t>& kept() const { return kept_; }

private:
  using Slots = std::vector<std::size_t>;

  struct Group {
    Slots members;        // every kept behaviour of the type, by slot
    bool indexed = false; // whether the lists below are kept
    KeyLists words;       // by rarest words
    KeyLists runs;        // by the rarest gram of each run of grams
    KeyLists anchors;     // by the rarest gram
    Slots unanchored;     // kept behaviours shorter than a gram
  };

  const Candidate& kept(std::size_t slot) const { return candidates_[kept_[slot]]; }

  // The rarity of the text's grams and words, counted on first use, when a type first has many
  // behaviours (most texts have none such).
  const MergeRarity& rarity() {
    if (!rarity_) {
      rarity_.emplace(candidates_);
    }
    return *rarity_;
  }

  MergeProbe probe_of(const Candidate& candidate) {
    const MergeRarity& counts = rarity();
    MergeProbe probe{evidence_grams(candidate.normalized), std::nullopt, counts.rarest_words(candidate.words)};
    if (!probe.grams.empty()) {
      probe.rarest_gram =
          *std::min_element(probe.grams.begin(), probe.grams.end(), [&](std::uint64_t a, std::uint64_t b) {
            return counts.gram_rank(a) < counts.gram_rank(b);
          });
    }
    return probe;
  }

  void file(Group& group, std::size_t slot, const MergeProbe& probe) {
    for (const std::uint64_t word : probe.rarest_words) {
      group.words.add(word, slot);
    }
    if (!probe.rarest_gram) {
      group.unanchored.push_back(slot);
      return;
    }
    group.anchors.add(*probe.rarest_gram, slot);
    // The rarest gram of each run, each once.
    const MergeRarity& counts = rarity();
    std::vector<std::uint64_t> filed;
    for (std::size_t start = 0; start + k_merge_run <= probe.grams.size(); ++start) {
      const auto run = probe.grams.begin() + static_cast<std::ptrdiff_t>(start);
      filed.push_back(*std::min_element(run, run + k_merge_run, [&](std::uint64_t a, std::uint64_t b) {
        return counts.gram_rank(a) < counts.gram_rank(b);
      }));
    }
    std::sort(filed.begin(), filed.end());
    filed.erase(std::unique(filed.begin(), filed.end()), filed.end());
    for (const std::uint64_t gram : filed) {
      group.runs.add(gram, slot);
    }
  }

  std::optional<std::size_t> first_member_near(const Group& group, const Candidate& candidate) const {
    for (const std::size_t member : group.members) {
      ++work_.compared;
      if (near(kept(member), candidate)) {
        return member;
      }
    }
    return std::nullopt;
  }

  std::optional<std::size_t> first_listed_near(const Group& group, const Candidate& candidate,
                                               const MergeProbe& probe) const {
    Slots maybe;
    for (const std::uint64_t word : probe.rarest_words) {
      group.words.append(word, maybe);
    }
    if (candidate.normalized.size() >= k_merge_found_by_gram) {
      group.runs.append(*probe.rarest_gram, maybe);
    } else {
      // Only folded white space and quotes make a unit this short: rare enough to compare with all.
      maybe.insert(maybe.end(), group.members.begin(), group.members.end());
    }
    for (const std::uint64_t gram : probe.grams) {
      group.anchors.append(gram, maybe);
    }
    maybe.insert(maybe.end(), group.unanchored.begin(), group.unanchored.end());
    work_.listed += maybe.size();

    std::sort(maybe.begin(), maybe.end());
    maybe.erase(std::unique(maybe.begin(), maybe.end()), maybe.end());
    for (const std::size_t slot : maybe) {
      ++work_.compared;
      if (near(kept(slot), candidate)) {
        return slot;
      }
    }
    return std::nullopt;
  }

  const std::vector<Candidate>& candidates_;
  MergeWork& work_;
  std::optional<MergeRarity> rarity_;
  std::vector<std::size_t> kept_; // by slot, the index of the candidate kept there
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

std::vector<Behavior> merge_near_duplicates(std::vector<Candidate> candidates, MergeWork* work) {
  MergeWork ignored;
  Merger merger(candidates, work != nullptr ? *work : ignored);
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    merger.offer(index);
  }
  std::vector<Behavior> out;
  out.reserve(merger.kept().size());
  for (const std::size_t index : merger.kept()) {
    out.push_back(std::move(candidates[index].behavior));
  }
  return out;
}

} // namespace cti::observables
