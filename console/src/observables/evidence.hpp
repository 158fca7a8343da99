#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observables/lowered_text.hpp"

namespace cti::observables {

// Finds the sentence of a text that shows a value. Sentences end at ".", "!" and "?"; a
// sentence qualifies when, trimmed and with its line feeds turned into blanks, it is 30 to
// 700 bytes long and no boilerplate. The text is prepared once for many look-ups.
class EvidenceFinder {
public:
  // `text` must outlive the finder.
  explicit EvidenceFinder(std::string_view text);

  // The first qualifying sentence that holds `value` (compared in lower case, line feeds read
  // as blanks). A value that itself holds a sentence mark is not cut by its own marks: its
  // sentence runs from the last mark before an occurrence to the first mark after it, and
  // ends with the value when the value ends with a mark.
  std::optional<std::string> sentence_of(std::string_view value) const;

  // The text lower-cased, line feeds read as blanks: what values are looked for in.
  const std::string& lowered() const { return lowered_.str(); }

private:
  // The end of the last mark before `pos`, or 0.
  std::size_t sentence_start(std::size_t pos) const;
  // The first mark at or after `pos`, or the end of the text.
  std::size_t sentence_end(std::size_t pos) const;

  std::string_view text_;
  LoweredText lowered_;
  std::vector<std::size_t> marks_; // offsets of ".", "!" and "?" in the text
};

// The sentence of `text` that shows `value`, as EvidenceFinder gives it.
std::optional<std::string> find_evidence_sentence(std::string_view text, std::string_view value);

} // namespace cti::observables
