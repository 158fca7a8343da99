#include "observables/lowered_text.hpp"

#include <algorithm>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::observables {

namespace {

bool is_ascii(unsigned char byte) { return byte < 0x80; }

bool is_ascii_space(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

char lower_ascii(char ch) {
  if (ch == '\n') {
    return ' ';
  }
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

} // namespace

LoweredText::LoweredText(std::string_view original) : original_(original) {
  lower_.reserve(original.size());
  // A character's lower case depends on its neighbours only through a final Greek sigma,
  // whose context never crosses white space: ASCII is lowered byte by byte, and each piece
  // between ASCII white space that holds other characters is lowered whole, which gives the
  // same bytes as lowering the whole text at once.
  std::size_t pos = 0;
  while (pos < original.size()) {
    const auto other = std::find_if(original.begin() + static_cast<std::ptrdiff_t>(pos), original.end(),
                                    [](char ch) { return !is_ascii(static_cast<unsigned char>(ch)); });
    std::size_t start = static_cast<std::size_t>(other - original.begin());
    std::size_t end = start;
    if (other != original.end()) {
      while (start > pos && !is_ascii_space(static_cast<unsigned char>(original[start - 1]))) {
        --start;
      }
      while (end < original.size() && !is_ascii_space(static_cast<unsigned char>(original[end]))) {
        ++end;
      }
    }
    for (std::size_t k = pos; k < start; ++k) {
      lower_.push_back(lower_ascii(original[k]));
    }
    note_origin(start - pos, pos);
    if (start < end) {
      append_piece(original.substr(start, end - start), start);
    }
    pos = end;
  }
}

void LoweredText::note_origin(std::size_t bytes, std::size_t at) {
  if (mapped_) {
    for (std::size_t k = 0; k < bytes; ++k) {
      origin_.push_back(at + k);
    }
  }
}

void LoweredText::append_piece(std::string_view piece, std::size_t at) {
  const std::string whole = text::to_lower(piece);
  // Character by character, to know which lower-cased bytes come from which character.
  struct Char {
    std::size_t start;
    std::size_t lowered_size;
  };
  std::vector<Char> chars;
  std::string separate;
  for (std::size_t pos = 0; pos < piece.size();) {
    const std::size_t start = pos;
    text::decode_at(piece, pos);
    const std::size_t before = separate.size();
    separate += text::to_lower(piece.substr(start, pos - start));
    chars.push_back({start, separate.size() - before});
  }
  // Lowering alone differs from lowering in context only for a final sigma, which keeps its
  // byte length; should the sizes still disagree, the characters lowered one by one are used.
  const std::string& bytes = whole.size() == separate.size() ? whole : separate;

  const std::size_t base = lower_.size();
  bool same_sizes = true;
  for (std::size_t k = 0; k < chars.size() && same_sizes; ++k) {
    const std::size_t next = k + 1 < chars.size() ? chars[k + 1].start : piece.size();
    same_sizes = chars[k].lowered_size == next - chars[k].start;
  }
  if (!same_sizes && !mapped_) {
    // The first character whose length changes: from here on every byte records its origin.
    mapped_ = true;
    origin_.resize(base);
    for (std::size_t k = 0; k < base; ++k) {
      origin_[k] = k;
    }
  }
  lower_ += bytes;
  if (mapped_) {
    for (const Char& ch : chars) {
      origin_.insert(origin_.end(), ch.lowered_size, at + ch.start);
    }
  }
}

std::size_t LoweredText::original_start(std::size_t offset) const {
  if (offset >= lower_.size()) {
    return original_.size();
  }
  return mapped_ ? origin_[offset] : offset;
}

std::size_t LoweredText::original_end(std::size_t offset) const {
  if (offset == 0) {
    return 0;
  }
  std::size_t pos = original_start(offset - 1);
  text::decode_at(original_, pos);
  return pos;
}

std::size_t LoweredText::lowered_offset(std::size_t original_offset) const {
  if (!mapped_) {
    return std::min(original_offset, lower_.size());
  }
  return static_cast<std::size_t>(std::lower_bound(origin_.begin(), origin_.end(), original_offset) - origin_.begin());
}

} // namespace cti::observables
