#include "ioc/provenance.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "text/ascii.hpp"

namespace cti::ioc {

namespace {

constexpr std::array<std::string_view, 8> k_provenance_words = {
    "reference", "ref", "source", "author", "license", "copyright", "contact", "related",
};
constexpr std::array<std::string_view, 5> k_digest_words = {"md5", "sha1", "sha256", "hash", "imphash"};
constexpr std::array<std::string_view, 6> k_provenance_keys = {"url", "link", "email", "report", "blog", "website"};

// How far before a value the look for its key goes, and past how many items of a list before it:
// more than a rule's list of references holds, and a bound on the cost of each URL of a text.
constexpr std::size_t k_max_look_back = 4096;
constexpr std::size_t k_max_items_before = 16;

// `word` is `base`, its plural, or either with digits after it ("reference2", "refs").
bool word_is(std::string_view word, std::string_view base) {
  if (!word.starts_with(base)) {
    return false;
  }
  std::string_view rest = word.substr(base.size());
  if (rest.starts_with('s')) {
    rest.remove_prefix(1);
  }
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <std::size_t N> bool word_in(std::string_view word, const std::array<std::string_view, N>& bases) {
  return std::any_of(bases.begin(), bases.end(), [word](std::string_view base) { return word_is(word, base); });
}

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Reads `text` backwards from `pos`, no further than `floor`.
struct BackReader {
  std::string_view text;
  std::size_t pos;
  std::size_t floor;

  bool at(char c) const { return pos > floor && text[pos - 1] == c; }
  void skip_blanks() {
    while (pos > floor && is_blank_char(text[pos - 1])) {
      --pos;
    }
  }
  void skip_solid() {
    while (pos > floor && !is_blank_char(text[pos - 1])) {
      --pos;
    }
  }
  // The key that ends at `pos`.
  std::string_view key() {
    const std::size_t end = pos;
    while (pos > floor && is_key_char(text[pos - 1])) {
      --pos;
    }
    return text.substr(pos, end - pos);
  }
};

} // namespace

bool is_provenance_key(std::string_view key) {
  const std::string lower = text::to_lower_ascii(key);
  if (word_in(lower, k_provenance_keys)) {
    return true;
  }
  bool provenance = false;
  for (std::size_t begin = 0; begin <= lower.size();) {
    const std::size_t end = std::min(lower.find_first_of("_-.", begin), lower.size());
    const std::string_view word = std::string_view(lower).substr(begin, end - begin);
    if (word_in(word, k_digest_words)) {
      return false;
    }
    provenance = provenance || word_in(word, k_provenance_words);
    begin = end + 1;
  }
  return provenance;
}

bool is_provenance_value_at(std::string_view text, std::size_t start) {
  BackReader back{text, start, start > k_max_look_back ? start - k_max_look_back : 0};
  if (back.at('"')) {
    --back.pos;
    back.skip_blanks();
    if (!back.at('=')) {
      return false;
    }
    --back.pos;
    back.skip_blanks();
    return is_provenance_key(back.key());
  }
  back.skip_blanks();
  if (back.at(',')) {
    --back.pos;
    back.skip_blanks();
    if (!text::iequals_ascii(back.key(), "url")) {
      return false;
    }
    back.skip_blanks();
    if (!back.at(':')) {
      return false;
    }
    --back.pos;
    back.skip_blanks();
    return is_provenance_key(back.key());
  }
  // A list's items, each a "-" and blanks before it, back to its key.
  std::size_t value = start;
  for (std::size_t items = 0; items <= k_max_items_before && back.pos < value && back.at('-'); ++items) {
    --back.pos;
    if (back.pos > back.floor && !is_blank_char(text[back.pos - 1])) {
      return false;
    }
    back.skip_blanks();
    if (back.at(':')) {
      --back.pos;
      return is_provenance_key(back.key());
    }
    back.skip_solid();
    value = back.pos;
    back.skip_blanks();
  }
  return false;
}

} // namespace cti::ioc
