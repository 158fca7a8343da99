#include "extractor/wrap_hints.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/ascii.hpp"

namespace cti::extractor {

namespace {

// The names HTML gives the zero-width space; unlike "&shy", none is read without its semicolon.
constexpr std::string_view k_zero_width_space_names[] = {
    "&ZeroWidthSpace;",      "&NegativeVeryThinSpace;", "&NegativeThinSpace;",
    "&NegativeMediumSpace;", "&NegativeThickSpace;",
};

// The bytes that may start a wrap hint in markup: a tag, a reference, or a wrap character's first byte.
constexpr std::array<bool, 256> k_hint_starts = [] {
  std::array<bool, 256> starts{};
  for (const char c : {'<', '&', k_soft_hyphen[0], k_zero_width_space[0]}) {
    starts[static_cast<unsigned char>(c)] = true;
  }
  return starts;
}();

// Of the eight bytes at `bytes`, a bit (the high bit of the byte, the first byte lowest) for each
// that may start a wrap hint (k_hint_starts): exact up to the first such byte, while a bit after it
// may be set for a byte that may not.
std::uint64_t hint_start_bits(const char* bytes) {
  constexpr std::uint64_t k_ones = 0x0101'0101'0101'0101ULL;
  constexpr std::uint64_t k_high_bits = 0x8080'8080'8080'8080ULL;
  std::uint64_t chunk = 0;
  std::memcpy(&chunk, bytes, sizeof chunk);
  if constexpr (std::endian::native == std::endian::big) {
    chunk = __builtin_bswap64(chunk);
  }
  // The bytes of `chunk` that are `c` are those where `chunk ^ c...` is zero; a borrow of the
  // subtraction may mark bytes after the first.
  const auto bytes_of = [&](char c) {
    const std::uint64_t x = chunk ^ (k_ones * static_cast<unsigned char>(c));
    return (x - k_ones) & ~x & k_high_bits;
  };
  return bytes_of('<') | bytes_of('&') | bytes_of(k_soft_hyphen[0]) | bytes_of(k_zero_width_space[0]);
}

// False when the tag or reference at `at` (a byte of k_hint_starts) is told from a hint by the
// byte after it: a page's markup is mostly tags and references of other names.
bool may_start_hint(std::string_view html, std::size_t at) {
  const char next = at + 1 < html.size() ? html[at + 1] : '\0';
  switch (html[at]) {
  case '<':
    return next == 'w' || next == 'W';
  case '&':
    return next == '#' || next == 's' || next == 'Z' || next == 'N';
  default:
    return true;
  }
}

// The length of the numeric reference to a wrap character that `rest` starts with ("&#173",
// "&#x200B;", zero-padded; a number ends where its digits do, and its semicolon may be left out,
// as HTML reads it), or 0.
std::size_t numeric_reference_length(std::string_view rest) {
  std::size_t at = 2; // after "&#"
  const bool hex = at < rest.size() && text::lower_ascii(rest[at]) == 'x';
  at += hex ? 1 : 0;
  const std::size_t digits = at;
  std::uint32_t value = 0;
  for (; at < rest.size(); ++at) {
    const char c = text::lower_ascii(rest[at]);
    const bool decimal = c >= '0' && c <= '9';
    if (!decimal && !(hex && c >= 'a' && c <= 'f')) {
      break;
    }
    const std::uint32_t digit =
        decimal ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>(c - 'a' + 10);
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000); // past any character
  }
  if (at == digits || (value != 0xAD && value != 0x200B)) {
    return 0;
  }
  return at < rest.size() && rest[at] == ';' ? at + 1 : at;
}

// Reads markup for its wrap hints once, front to back.
class HintScan {
public:
  explicit HintScan(std::string_view html) : html_(html) {}

  // The length of the wrap hint at `at` (one of k_hint_starts), or 0. Most tags and references
  // are told apart from a hint by their next byte.
  std::size_t length_at(std::size_t at) {
    const std::string_view rest = html_.substr(at);
    const char next = rest.size() > 1 ? rest[1] : '\0';
    switch (rest[0]) {
    case '<':
      return next == 'w' || next == 'W' ? wbr_length(at) : 0;
    case '&':
      if (next == '#') {
        return numeric_reference_length(rest);
      }
      if (next == 's' && rest.starts_with("&shy")) {
        return rest.size() > 4 && rest[4] == ';' ? 5 : 4;
      }
      if (next == 'Z' || next == 'N') {
        for (const std::string_view name : k_zero_width_space_names) {
          if (rest.starts_with(name)) {
            return name.size();
          }
        }
      }
      return 0;
    default:
      for (const std::string_view character : {k_soft_hyphen, k_zero_width_space}) {
        if (rest.starts_with(character)) {
          return character.size();
        }
      }
      return 0;
    }
  }

private:
  // A <wbr> tag, in any letter case, up to its ">"; none once no ">" follows.
  std::size_t wbr_length(std::size_t at) {
    const std::string_view rest = html_.substr(at);
    constexpr std::string_view k_name_ends = " \t\n\f\r/>"; // as HTML ends a tag name
    if (unclosed_ || rest.size() < 5 || !text::istarts_with_ascii(rest, "<wbr") ||
        k_name_ends.find(rest[4]) == std::string_view::npos) {
      return 0;
    }
    const std::size_t close = html_.find('>', at + 4);
    unclosed_ = close == std::string_view::npos; // no later <wbr> closes either
    return unclosed_ ? 0 : close + 1 - at;
  }

  std::string_view html_;
  bool unclosed_ = false;
};

} // namespace

bool holds_wrap_characters(std::string_view text) {
  return text.find(k_soft_hyphen) != std::string_view::npos || text.find(k_zero_width_space) != std::string_view::npos;
}

std::string without_wrap_characters(std::string_view text) {
  if (!holds_wrap_characters(text)) {
    return std::string(text);
  }
  return text::replace_all(text::replace_all(text, k_soft_hyphen, ""), k_zero_width_space, "");
}

void remove_wrap_hints(std::string& html) {
  HintScan scan(html);
  // The text kept is moved down over the hints, in place: nothing is written past the place read.
  std::size_t written = 0;
  std::size_t kept = 0; // html from here on is neither written nor left out yet
  // Takes out the hint at `at`, if one starts there and after what was taken out already.
  const auto take_out = [&](std::size_t at) {
    if (at < kept || !k_hint_starts[static_cast<unsigned char>(html[at])] || !may_start_hint(html, at)) {
      return;
    }
    if (const std::size_t length = scan.length_at(at); length > 0) {
      std::memmove(html.data() + written, html.data() + kept, at - kept);
      written += at - kept;
      kept = at + length;
    }
  };
  // Eight bytes at a time: most bytes of a page may start no hint.
  std::size_t at = 0;
  for (; html.size() - at >= sizeof(std::uint64_t); at = std::max(at + sizeof(std::uint64_t), kept)) {
    for (std::uint64_t starts = hint_start_bits(html.data() + at); starts != 0; starts &= starts - 1) {
      take_out(at + static_cast<std::size_t>(std::countr_zero(starts)) / 8);
    }
  }
  for (; at < html.size(); ++at) {
    take_out(at);
  }
  if (kept == 0) {
    return; // no hint
  }
  std::memmove(html.data() + written, html.data() + kept, html.size() - kept);
  html.resize(written + html.size() - kept);
}

std::string without_wrap_hints(std::string_view html) {
  std::string out(html);
  remove_wrap_hints(out);
  return out;
}

} // namespace cti::extractor
