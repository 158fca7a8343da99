#pragma once

// Pieces shared by the indexes that find, among many kept texts, the few that can hold or be held
// by another: grams (8 bytes at a position) spread into hash keys, and lists of slots by key.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace cti::observables {

inline constexpr std::size_t k_gram_bytes = 8;

// A bijection of the 64-bit numbers that spreads their bits (splitmix64's finaliser): mixed grams
// stay as distinct as the grams and can be used as hash keys as they are.
inline std::uint64_t mix_gram(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The gram of `text` at `pos` (which has k_gram_bytes bytes after it), mixed.
inline std::uint64_t mixed_gram_at(std::string_view text, std::size_t pos) {
  std::uint64_t gram = 0;
  std::memcpy(&gram, text.data() + pos, k_gram_bytes);
  return mix_gram(gram);
}

// Lists of slots (indexes into the caller's own list) by a key that is spread already (a mixed
// gram, a word's hash): an open-addressed table of the keys, each holding the last slot added
// under it, the slots chained back through one vector. A slot is listed under a key once per
// filing.
class KeyLists {
public:
  void add(std::uint64_t key, std::size_t slot) {
    if (2 * (used_ + 1) > buckets_.size()) {
      grow();
    }
    Bucket& bucket = bucket_of(buckets_, key);
    if (bucket.head == k_none) {
      bucket.key = key;
      ++used_;
    }
    links_.push_back({static_cast<std::uint32_t>(slot), bucket.head});
    bucket.head = static_cast<std::uint32_t>(links_.size() - 1);
  }

  // Appends the slots listed under `key` to `out`.
  void append(std::uint64_t key, std::vector<std::size_t>& out) const {
    if (buckets_.empty()) {
      return;
    }
    for (std::uint32_t link = find(key); link != k_none; link = links_[link].next) {
      out.push_back(links_[link].slot);
    }
  }

private:
  static constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();

  struct Bucket {
    std::uint64_t key = 0;
    std::uint32_t head = k_none;
  };
  struct Link {
    std::uint32_t slot;
    std::uint32_t next;
  };

  static Bucket& bucket_of(std::vector<Bucket>& buckets, std::uint64_t key) {
    const std::size_t mask = buckets.size() - 1;
    std::size_t at = key & mask;
    while (buckets[at].head != k_none && buckets[at].key != key) {
      at = (at + 1) & mask;
    }
    return buckets[at];
  }

  std::uint32_t find(std::uint64_t key) const {
    const std::size_t mask = buckets_.size() - 1;
    for (std::size_t at = key & mask;; at = (at + 1) & mask) {
      if (buckets_[at].head == k_none) {
        return k_none;
      }
      if (buckets_[at].key == key) {
        return buckets_[at].head;
      }
    }
  }

  void grow() {
    std::vector<Bucket> bigger(std::max<std::size_t>(16, 2 * buckets_.size()));
    for (const Bucket& bucket : buckets_) {
      if (bucket.head != k_none) {
        bucket_of(bigger, bucket.key) = bucket;
      }
    }
    buckets_ = std::move(bigger);
  }

  std::vector<Bucket> buckets_;
  std::size_t used_ = 0;
  std::vector<Link> links_;
};

} // namespace cti::observables
