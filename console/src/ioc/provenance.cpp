#include "ioc/provenance.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "text/ascii.hpp"
#include "text/unicode.hpp"
#include "yara/code.hpp"

namespace cti::ioc {

namespace {

constexpr std::array<std::string_view, 8> k_provenance_words = {
    "reference", "ref", "source", "author", "license", "copyright", "contact", "related",
};
constexpr std::array<std::string_view, 5> k_digest_words = {"md5", "sha1", "sha256", "hash", "imphash"};
constexpr std::array<std::string_view, 6> k_provenance_keys = {"url", "link", "email", "report", "blog", "website"};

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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_blank_or_line_end(char c) { return is_blank(c) || c == '\r' || c == '\n'; }

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// A character of a key as rules written in YAML write keys: lower case, digits, "_", "-", ".".
bool is_yaml_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) {
    ++pos;
  }
  return pos;
}

// From `pos` past white space and comments.
std::size_t skip_blanks_and_comments(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    if (is_blank_or_line_end(text[pos])) {
      ++pos;
    } else if (text.substr(pos).starts_with("//")) {
      pos = std::min(text.find('\n', pos), text.size());
    } else if (text.substr(pos).starts_with("/*")) {
      const std::size_t close = text.find("*/", pos + 2);
      pos = close == std::string_view::npos ? text.size() : close + 2;
    } else {
      break;
    }
  }
  return pos;
}

// The values of the provenance entries of the "meta:" section whose entries start at `pos`:
// "key = value" entries up to the first thing that is none ("strings:", "condition:", "}",
// prose). Returns where that is.
std::size_t meta_entry_spans(std::string_view text, std::size_t pos, std::vector<TextSpan>& spans) {
  while (true) {
    pos = skip_blanks_and_comments(text, pos);
    const std::size_t key_start = pos;
    while (pos < text.size() && is_key_char(text[pos])) {
      ++pos;
    }
    const std::string_view key = text.substr(key_start, pos - key_start);
    pos = skip_blanks(text, pos);
    if (key.empty() || pos >= text.size() || text[pos] != '=' || text.substr(pos).starts_with("==")) {
      return pos;
    }
    pos = skip_blanks_and_comments(text, pos + 1);
    if (pos < text.size() && text[pos] == '"') {
      const std::size_t close = yara::literal_end(text, pos, '"');
      if (is_provenance_key(key)) {
        spans.push_back({pos, close});
      }
      pos = std::min(close + 1, text.size());
      continue;
    }
    // A number or a truth value.
    const std::size_t value_start = pos;
    while (pos < text.size() && (is_key_char(text[pos]) || text[pos] == '+')) {
      ++pos;
    }
    if (pos == value_start) {
      return pos;
    }
  }
}

// The key that opens `line` at `at`, when it is written as rules written in YAML write keys:
// lower case, then ":" and a blank or the line's end; else "".
std::string_view yaml_key_at(std::string_view line, std::size_t at) {
  if (at >= line.size() || line[at] < 'a' || line[at] > 'z') {
    return {};
  }
  std::size_t end = at;
  while (end < line.size() && is_yaml_key_char(line[end])) {
    ++end;
  }
  const bool colon = end < line.size() && line[end] == ':' && (end + 1 == line.size() || is_blank(line[end + 1]));
  return colon ? line.substr(at, end - at) : std::string_view();
}

// Where the next key of `line` from `from` on starts, after a blank, as the keys of a rule's
// lines run together into one stand; the line's size when there is none.
std::size_t next_key_in_line(std::string_view line, std::size_t from) {
  for (std::size_t colon = line.find(':', from); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    std::size_t key = colon;
    while (key > from && is_yaml_key_char(line[key - 1])) {
      --key;
    }
    if (key > from && is_blank(line[key - 1]) && !yaml_key_at(line, key).empty()) {
      return key;
    }
  }
  return line.size();
}

// The values of the provenance keys of `line` (at `offset` of the text), which opens with a key at
// `at`: each up to the next key of the line, where its lines run together, or the line's end.
// The keys after "detection" are the detection's own, which a rule writes below its references.
// True when the last key taken is one and its value runs to the line's end: the lines below
// may go on with it.
bool line_key_spans(std::string_view line, std::size_t offset, std::size_t at, std::vector<TextSpan>& spans) {
  bool provenance = false;
  while (at < line.size()) {
    const std::string_view key = yaml_key_at(line, at);
    const std::size_t value_start = at + key.size() + 1;
    const std::size_t next = next_key_in_line(line, value_start);
    provenance = is_provenance_key(key);
    if (provenance) {
      spans.push_back({offset + value_start, offset + (next < line.size() ? next - 1 : next)});
    }
    if (key == "detection") {
      return false;
    }
    at = next;
  }
  return provenance;
}

// The values of the top-level provenance keys of the runs of YAML lines in `text`: the rest of
// the key's line (up to the next key there), and each line below it that is blank, a comment,
// deeper, or a "-" item at its indent.
void yaml_key_spans(std::string_view text, std::vector<TextSpan>& spans) {
  // The indent of the top level of the current run of YAML lines; npos outside one.
  std::size_t top = std::string_view::npos;
  bool in_value = false;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const std::size_t indent = skip_blanks(line, 0);
    const std::string_view rest = line.substr(indent);
    const std::string_view key = yaml_key_at(line, indent);
    const bool item = rest.starts_with('-') && (rest.size() == 1 || is_blank(rest[1]));
    if (rest.empty() || rest.starts_with('#') ||
        (static_cast<unsigned char>(rest[0]) >= 0x80 && text::is_blank(rest))) {
      if (in_value) {
        spans.push_back({begin, begin + line.size()});
      }
    } else if (indent == 0 && key.empty() && !item && !rest.starts_with("---") && !rest.starts_with("...")) {
      // Prose, or code of another kind, at the margin: no YAML line.
      top = std::string_view::npos;
      in_value = false;
    } else {
      top = std::min(top, indent);
      if (!key.empty() && indent == top) {
        in_value = line_key_spans(line, begin, indent, spans);
      } else if (in_value && (indent > top || item)) {
        spans.push_back({begin, begin + line.size()});
      } else {
        in_value = false;
      }
    }
    begin = end + 1;
  }
}

// Whether an option's end (a "(" or ";") comes right before `pos`, but for blanks, and line ends
// with or without a "\\" before them: an option may stand on a line of its own.
bool follows_option_end(std::string_view text, std::size_t pos) {
  while (pos > 0 && (is_blank_or_line_end(text[pos - 1]) || text[pos - 1] == '\\')) {
    --pos;
  }
  return pos > 0 && (text[pos - 1] == '(' || text[pos - 1] == ';');
}

// The values written after a key inside a line: the entries of a YARA "meta:" section; a Snort
// or Suricata "reference" option's, up to its ";"; and, where a rule's YAML lines run together
// after other text, a provenance key's flow list or its "- " items. A value taken is not read
// again for keys. The keys are sought by their ":", which prose holds far less often than any
// letter.
void inline_spans(std::string_view text, std::vector<TextSpan>& spans) {
  std::size_t taken = 0; // the end of the last value taken
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', std::max(colon + 1, taken))) {
    std::size_t key_start = colon;
    while (key_start > 0 && is_key_char(text[key_start - 1])) {
      --key_start;
    }
    const std::string_view key = text.substr(key_start, colon - key_start);
    if (key.ends_with("meta") && (colon - 4 == 0 || !yara::is_identifier_char(text[colon - 5]))) {
      taken = meta_entry_spans(text, colon + 1, spans);
      continue;
    }
    std::size_t before = key_start;
    while (before > 0 && is_blank(text[before - 1])) {
      --before;
    }
    if (key == "reference" && follows_option_end(text, key_start)) {
      taken = std::min(text.find_first_of(";\n", colon), text.size());
      spans.push_back({colon + 1, taken});
      continue;
    }
    // A key after a blank inside its line, as YAML keys are written.
    if (before == key_start || before == 0 || text[before - 1] == '\n' || text[before - 1] == '\r' ||
        yaml_key_at(text, key_start).empty() || !is_provenance_key(key)) {
      continue;
    }
    std::size_t pos = skip_blanks(text, colon + 1);
    if (pos < text.size() && text[pos] == '[') {
      taken = std::min(text.find_first_of("]\n", pos), text.size());
      spans.push_back({pos, taken});
      continue;
    }
    while (pos + 1 < text.size() && text[pos] == '-' && is_blank(text[pos + 1])) {
      const std::size_t word = skip_blanks(text, pos + 1);
      pos = word;
      while (pos < text.size() && !is_blank_or_line_end(text[pos])) {
        ++pos;
      }
      spans.push_back({word, pos});
      taken = pos;
      pos = skip_blanks(text, pos);
    }
  }
}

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

std::vector<TextSpan> provenance_spans(std::string_view text) {
  std::vector<TextSpan> found;
  yaml_key_spans(text, found);
  inline_spans(text, found);
  std::sort(found.begin(), found.end(), [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
  std::vector<TextSpan> spans;
  for (const TextSpan& span : found) {
    if (span.start >= span.end) {
      continue;
    }
    if (!spans.empty() && span.start <= spans.back().end) {
      spans.back().end = std::max(spans.back().end, span.end);
    } else {
      spans.push_back(span);
    }
  }
  return spans;
}

} // namespace cti::ioc
