#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cti::text {

// A fixed set of ASCII literals searched for all at once, ignoring case, in one pass over a
// text (an Aho-Corasick automaton). It answers which literals occur anywhere in the text, as
// case-insensitive pattern matching sees them: ASCII letters match either case, and the two
// characters outside ASCII that fold to an ASCII letter, KELVIN SIGN (U+212A) and LATIN SMALL
// LETTER LONG S (U+017F), match "k" and "s". It serves as an exact pre-test: a literal that it
// does not report cannot match case-insensitively anywhere in the text.
class LiteralSet {
public:
  // Builds the automaton over `literals` (ASCII only, none empty); literal i is reported as i.
  explicit LiteralSet(const std::vector<std::string>& literals);

  // The indexes of the literals that occur in `text`, ascending.
  std::vector<std::size_t> occurring(std::string_view text) const;

private:
  std::int32_t next(std::int32_t state, unsigned char folded) const {
    return transitions_[static_cast<std::size_t>(state) * class_count_ + byte_class_[folded]];
  }

  std::vector<std::uint8_t> byte_class_;         // folded byte -> column of `transitions_`
  std::size_t class_count_ = 1;                  // column 0 is every byte no literal holds
  std::vector<std::int32_t> transitions_;        // state * class_count_ + class -> state
  std::vector<std::int32_t> ends_here_;          // state -> distinct literal ending here, or -1
  std::vector<std::int32_t> output_link_;        // state -> nearest proper suffix state that ends a literal, or -1
  std::vector<std::vector<std::size_t>> owners_; // distinct literal -> the given literals spelling it
};

// `literal` as LiteralSet compares it: ASCII letters lower-cased.
std::string fold_literal(std::string_view literal);

} // namespace cti::text
