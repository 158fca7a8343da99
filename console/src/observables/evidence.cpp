/*
 * Finds, for a value, the first sentence of a text that holds it and passes the length and
 * boilerplate checks. The constructor records every sentence mark's offset once. sentence_of
 * searches the lowered copy, maps each hit back to original offsets through LoweredText, and
 * widens it to the surrounding marks by binary search in that list. find_evidence_sentence builds
 * a finder for a single look-up.
 */
#include "observables/evidence.hpp"

#include <algorithm>

#include "observables/text_checks.hpp"
#include "text/unicode.hpp"

namespace cti::observables {

namespace {

constexpr std::size_t k_min_sentence = 30;
constexpr std::size_t k_max_sentence = 700;

bool is_mark(char ch) { return ch == '.' || ch == '!' || ch == '?'; }

} // namespace

EvidenceFinder::EvidenceFinder(std::string_view text) : text_(text), lowered_(text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (is_mark(text[pos])) {
      marks_.push_back(pos);
    }
  }
}

std::size_t EvidenceFinder::sentence_start(std::size_t pos) const {
  const auto after = std::lower_bound(marks_.begin(), marks_.end(), pos);
  // lower_bound gives the first mark at or after pos, and the one before it closes the previous
  // sentence. With marks {10, 40} and pos 25, the start is 11.
  return after == marks_.begin() ? 0 : *(after - 1) + 1;
}

std::size_t EvidenceFinder::sentence_end(std::size_t pos) const {
  const auto mark = std::lower_bound(marks_.begin(), marks_.end(), pos);
  return mark == marks_.end() ? text_.size() : *mark;
}

std::optional<std::string> EvidenceFinder::sentence_of(std::string_view value) const {
  const std::string needle = text::to_lower(value);
  const bool has_mark = std::any_of(value.begin(), value.end(), is_mark);
  const bool ends_with_mark = !value.empty() && is_mark(value.back());
  const std::string& lowered = lowered_.str();

  std::size_t from = 0;
  while (true) {
    const std::size_t hit = find_bytes(lowered, needle, from);
    if (hit == std::string_view::npos) {
      return std::nullopt;
    }
    const std::size_t start = lowered_.original_start(hit);
    // An empty needle matches at `from` and spans nothing, so its end equals its start.
    const std::size_t end = needle.empty() ? start : lowered_.original_end(hit + needle.size());
    const std::size_t begin = sentence_start(start);
    // A value that ends with a mark closes its own sentence, so no later mark is looked for.
    const std::size_t stop = ends_with_mark ? end : sentence_end(end);

    const std::string_view piece = text_.substr(begin, stop - begin);
    const std::string_view sentence = text::trim(piece);
    // This is where the trimmed sentence begins in the text, used to check that the value lies
    // inside it.
    const std::size_t trimmed_begin = begin + static_cast<std::size_t>(sentence.data() - piece.data());
    // Without marks of its own the value must lie inside the trimmed sentence, as a search in
    // that sentence would find it; white space at its edges can fall outside.
    const bool holds_value = has_mark || (start >= trimmed_begin && end <= trimmed_begin + sentence.size());
    if (holds_value && sentence.size() >= k_min_sentence && sentence.size() <= k_max_sentence &&
        !is_boilerplate_sentence(sentence)) {
      std::string out(sentence);
      std::replace(out.begin(), out.end(), '\n', ' ');
      return out;
    }
    // Every later occurrence in the same sentence gives the same sentence: skip past it.
    from = has_mark || !holds_value ? hit + 1 : std::max(hit + 1, lowered_.lowered_offset(stop));
  }
}

std::optional<std::string> find_evidence_sentence(std::string_view text, std::string_view value) {
  return EvidenceFinder(text).sentence_of(value);
}

} // namespace cti::observables
