#include "text/literal_set.hpp"

#include <algorithm>
#include <deque>

namespace cti::text {

namespace {

unsigned char ascii_lower(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// Any byte outside ASCII: no literal holds one, so it always leads back to the root.
constexpr unsigned char k_outside = 0x80;

} // namespace

std::string fold_literal(std::string_view literal) {
  std::string folded(literal);
  for (char& c : folded) {
    c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  }
  return folded;
}

LiteralSet::LiteralSet(const std::vector<std::string>& literals) : byte_class_(256, 0) {
  for (const std::string& literal : literals) {
    for (const char c : fold_literal(literal)) {
      auto& column = byte_class_[static_cast<unsigned char>(c)];
      if (column == 0) {
        column = static_cast<std::uint8_t>(class_count_++);
      }
    }
  }

  // The trie: every state starts with no transitions (-1).
  const std::size_t width = class_count_;
  transitions_.assign(width, -1);
  ends_here_.assign(1, -1);
  std::vector<std::vector<std::size_t>> owners; // distinct folded literal -> the literals spelling it
  for (std::size_t i = 0; i < literals.size(); ++i) {
    std::int32_t state = 0;
    for (const char c : fold_literal(literals[i])) {
      const std::size_t slot = static_cast<std::size_t>(state) * width + byte_class_[static_cast<unsigned char>(c)];
      if (transitions_[slot] < 0) {
        transitions_[slot] = static_cast<std::int32_t>(ends_here_.size());
        ends_here_.push_back(-1);
        transitions_.resize(transitions_.size() + width, -1);
      }
      state = transitions_[slot];
    }
    auto& end = ends_here_[static_cast<std::size_t>(state)];
    if (end < 0) {
      end = static_cast<std::int32_t>(owners.size());
      owners.emplace_back();
    }
    owners[static_cast<std::size_t>(end)].push_back(i);
  }
  owners_ = std::move(owners);

  // Failure links in breadth-first order turn the trie into a complete automaton: a missing
  // transition takes the one of the longest proper suffix that is also a trie state.
  const std::size_t states = ends_here_.size();
  std::vector<std::int32_t> failure(states, 0);
  output_link_.assign(states, -1);
  std::deque<std::int32_t> queue;
  for (std::size_t c = 0; c < width; ++c) {
    auto& target = transitions_[c];
    if (target < 0) {
      target = 0;
    } else {
      queue.push_back(target);
    }
  }
  while (!queue.empty()) {
    const auto state = static_cast<std::size_t>(queue.front());
    queue.pop_front();
    const auto fallback = static_cast<std::size_t>(failure[state]);
    for (std::size_t c = 0; c < width; ++c) {
      auto& target = transitions_[state * width + c];
      const std::int32_t via_fallback = transitions_[fallback * width + c];
      if (target < 0) {
        target = via_fallback;
        continue;
      }
      const auto t = static_cast<std::size_t>(target);
      failure[t] = via_fallback;
      const auto f = static_cast<std::size_t>(via_fallback);
      output_link_[t] = ends_here_[f] >= 0 ? via_fallback : output_link_[f];
      queue.push_back(target);
    }
  }
}

std::vector<std::size_t> LiteralSet::occurring(std::string_view text) const {
  std::vector<bool> reported(ends_here_.size(), false);
  std::vector<bool> found(owners_.size(), false);
  std::int32_t state = 0;
  const auto byte_at = [&](std::size_t pos) { return static_cast<unsigned char>(text[pos]); };
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char byte = byte_at(pos);
    unsigned char folded = k_outside;
    if (byte < 0x80) {
      folded = ascii_lower(byte);
      pos += 1;
    } else if (byte == 0xE2 && pos + 2 < text.size() && byte_at(pos + 1) == 0x84 && byte_at(pos + 2) == 0xAA) {
      folded = 'k'; // KELVIN SIGN
      pos += 3;
    } else if (byte == 0xC5 && pos + 1 < text.size() && byte_at(pos + 1) == 0xBF) {
      folded = 's'; // LATIN SMALL LETTER LONG S
      pos += 2;
    } else {
      pos += 1;
    }
    state = next(state, folded);
    // Every literal that ends here is a suffix on the chain of output links; a state already
    // walked had its whole chain reported.
    for (std::int32_t s = state; s >= 0 && !reported[static_cast<std::size_t>(s)];
         s = output_link_[static_cast<std::size_t>(s)]) {
      reported[static_cast<std::size_t>(s)] = true;
      if (const std::int32_t end = ends_here_[static_cast<std::size_t>(s)]; end >= 0) {
        found[static_cast<std::size_t>(end)] = true;
      }
    }
  }
  std::vector<std::size_t> indexes;
  for (std::size_t end = 0; end < owners_.size(); ++end) {
    if (found[end]) {
      indexes.insert(indexes.end(), owners_[end].begin(), owners_[end].end());
    }
  }
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

} // namespace cti::text
