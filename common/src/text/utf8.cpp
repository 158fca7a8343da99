#include "text/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace cti::text {

namespace {

struct Sequence {
  char32_t code = k_replacement_char;
  // Bytes of the well-formed sequence, or of the maximal subpart when it is ill-formed.
  std::size_t length = 1;
  bool well_formed = false;
};

Sequence decode_sequence(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  std::size_t need = 0;
  // The range of the first continuation byte; it excludes overlong forms, surrogates and
  // code points above U+10FFFF.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t code = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    lo = b0 == 0xE0 ? 0xA0 : 0x80;
    hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) {
      return {k_replacement_char, k, false};
    }
    const std::uint8_t b = byte(pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      return {k_replacement_char, k, false};
    }
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1, true};
}

// The end of the run of ASCII bytes that starts at `pos`, eight bytes at a time while it lasts.
std::size_t ascii_run_end(std::string_view s, std::size_t pos) {
  std::uint64_t chunk = 0;
  while (pos + sizeof chunk <= s.size()) {
    std::memcpy(&chunk, s.data() + pos, sizeof chunk);
    if ((chunk & 0x8080'8080'8080'8080ULL) != 0) {
      break;
    }
    pos += sizeof chunk;
  }
  while (pos < s.size() && static_cast<std::uint8_t>(s[pos]) < 0x80) {
    ++pos;
  }
  return pos;
}

// The end of the well-formed run that starts at `pos`: the first ill-formed byte, or the end.
std::size_t well_formed_run_end(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    if (static_cast<std::uint8_t>(s[pos]) < 0x80) {
      pos = ascii_run_end(s, pos);
      continue;
    }
    const std::size_t length = well_formed_length_at(s, pos);
    if (length == 0) {
      return pos;
    }
    pos += length;
  }
  return pos;
}

// The bytes of the sequence that `lead` starts, by its bits alone; 1 for a byte that starts none.
std::size_t announced_length(std::uint8_t lead) {
  return lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
}

} // namespace

char32_t decode_at(std::string_view text, std::size_t& pos, Replacement policy) {
  const Sequence seq = decode_sequence(text, pos);
  pos += seq.well_formed || policy == Replacement::maximal_subpart ? seq.length : 1;
  return seq.code;
}

void append_utf8(std::string& out, char32_t c) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) {
    out += byte(c);
  } else if (c < 0x800) {
    out += {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    out += {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
  } else {
    out += {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
            byte(0x80 | (c & 0x3F))};
  }
}

bool is_valid_utf8(std::string_view text) { return well_formed_run_end(text, 0) == text.size(); }

std::string to_valid_utf8(std::string_view bytes) {
  // Well-formed runs are copied whole; each ill-formed sequence between them becomes U+FFFD.
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t end = well_formed_run_end(bytes, pos);
    out.append(bytes.substr(pos, end - pos));
    if (end == bytes.size()) {
      break;
    }
    out += "\xEF\xBF\xBD";
    pos = end + decode_sequence(bytes, end).length;
  }
  return out;
}

std::string_view without_bom(std::string_view text) {
  constexpr std::string_view k_bom = "\xEF\xBB\xBF";
  return text.starts_with(k_bom) ? text.substr(k_bom.size()) : text;
}

std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes) {
  using namespace std::string_view_literals;
  // UTF-32LE's mark begins with UTF-16LE's, so it is tried first.
  static constexpr std::pair<std::string_view, const char*> k_marks[] = {
      {"\xEF\xBB\xBF"sv, "UTF-8"}, {"\0\0\xFE\xFF"sv, "UTF-32BE"}, {"\xFF\xFE\0\0"sv, "UTF-32LE"},
      {"\xFE\xFF"sv, "UTF-16BE"},  {"\xFF\xFE"sv, "UTF-16LE"},
  };
  for (const auto& [mark, encoding] : k_marks) {
    if (bytes.starts_with(mark)) {
      return ByteOrderMark{encoding, mark.size()};
    }
  }
  return std::nullopt;
}

bool Utf8Checker::feed(std::string_view piece) {
  if (cut_length_ > 0) {
    const std::size_t taken = std::min(cut_needs_ - cut_length_, piece.size());
    std::memcpy(cut_ + cut_length_, piece.data(), taken);
    cut_length_ += taken;
    piece.remove_prefix(taken);
    if (cut_length_ < cut_needs_) {
      return true;
    }
    if (!is_valid_utf8(std::string_view(cut_, cut_length_))) {
      return false;
    }
    cut_length_ = 0;
  }
  // A sequence whose lead byte is among the last three bytes may go on in the next piece.
  std::size_t end = piece.size();
  for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const auto byte = static_cast<std::uint8_t>(piece[piece.size() - back]);
    if ((byte & 0xC0) != 0x80) {
      if (announced_length(byte) > back) {
        end = piece.size() - back;
      }
      break;
    }
  }
  if (!is_valid_utf8(piece.substr(0, end))) {
    return false;
  }
  cut_length_ = piece.size() - end;
  if (cut_length_ > 0) {
    std::memcpy(cut_, piece.data() + end, cut_length_);
    cut_needs_ = announced_length(static_cast<std::uint8_t>(cut_[0]));
  }
  return true;
}

} // namespace cti::text
