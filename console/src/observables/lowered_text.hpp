#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cti::observables {

// The full Unicode lower-case form of a text, with line feeds read as blanks, together with
// the way back from its offsets to the original text. Lower-casing can change a character's
// byte length ("İ" becomes three bytes), so an offset found in the lower-cased form is never
// used on the original directly.
class LoweredText {
public:
  explicit LoweredText(std::string_view original);

  // The lower-cased text: same characters, line feeds replaced by blanks.
  const std::string& str() const { return lower_; }

  // The start, in the original, of the character that produced the lower-cased byte at
  // `offset` (the original's size for the end of the lower-cased text).
  std::size_t original_start(std::size_t offset) const;
  // The end, in the original, of the character that produced the lower-cased byte right
  // before `offset` (0 for offset 0).
  std::size_t original_end(std::size_t offset) const;
  // The first lower-cased offset whose character starts at or after `original_offset`.
  std::size_t lowered_offset(std::size_t original_offset) const;

private:
  void append_piece(std::string_view piece, std::size_t at);
  void note_origin(std::size_t bytes, std::size_t at);

  std::string_view original_;
  std::string lower_;
  // Whether a character changed its byte length; until then the offsets are the same on
  // both sides and `origin_` stays empty.
  bool mapped_ = false;
  // The original start of the character behind each lower-cased byte.
  std::vector<std::size_t> origin_;
};

} // namespace cti::observables
