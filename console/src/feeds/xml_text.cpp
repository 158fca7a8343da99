#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include <libxml/HTMLparser.h>

#include "extractor/wrap_hints.hpp"
#include "feeds/feed_formats.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace cti::feeds::detail {

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

constexpr bool is_forbidden_control(unsigned char c) { return c < 0x20 && c != 0x9 && c != 0xA && c != 0xD; }

struct Reference {
  std::size_t length = 0; // from '&' to ';' inclusive
  bool numeric = false;
  bool upper_hex = false;                  // numeric, written "&#X" as HTML allows and XML does not
  std::optional<std::uint32_t> code_point; // numeric: the value when it fits
  std::string_view name;                   // named: the name
};

// The reference starting at `s[0] == '&'`, or none for a stray ampersand.
std::optional<Reference> read_reference(std::string_view s) {
  std::size_t i = 1;
  Reference ref;
  if (i < s.size() && s[i] == '#') {
    ++i;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    ref.upper_hex = hex && s[i] == 'X';
    if (hex) {
      ++i;
    }
    const std::size_t digits_start = i;
    std::uint64_t value = 0;
    while (i < s.size()) {
      const char c = s[i];
      int digit = -1;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      }
      if (digit < 0) {
        break;
      }
      value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit), 0x110000);
      ++i;
    }
    if (i == digits_start || i >= s.size() || s[i] != ';') {
      return std::nullopt;
    }
    ref.numeric = true;
    if (value <= 0x10FFFF) {
      ref.code_point = static_cast<std::uint32_t>(value);
    }
    ref.length = i + 1;
    return ref;
  }
  if (i >= s.size() || !is_name_start(s[i])) {
    return std::nullopt;
  }
  const std::size_t name_start = i;
  while (i < s.size() && is_name_char(s[i]) && i - name_start < 64) {
    ++i;
  }
  if (i >= s.size() || s[i] != ';') {
    return std::nullopt;
  }
  ref.name = s.substr(name_start, i - name_start);
  ref.length = i + 1;
  return ref;
}

std::optional<std::uint32_t> named_code_point(std::string_view name) {
  if (name == "amp") {
    return 0x26;
  }
  if (name == "lt") {
    return 0x3C;
  }
  if (name == "gt") {
    return 0x3E;
  }
  if (name == "quot") {
    return 0x22;
  }
  if (name == "apos") {
    return 0x27;
  }
  const std::string key(name);
  const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(key.c_str()));
  if (entity == nullptr) {
    return std::nullopt;
  }
  return entity->value;
}

// The end of the CDATA section, comment or processing instruction that `markup` starts with, which
// holds no markup or reference; empty for other markup.
std::string_view section_end(std::string_view markup) {
  if (markup.starts_with("<![CDATA[")) {
    return "]]>";
  }
  if (markup.starts_with("<!--")) {
    return "-->";
  }
  if (markup.starts_with("<?")) {
    return "?>";
  }
  return {};
}

// Eight bytes at a time, the tests that let a run of plain text go by whole.
constexpr std::uint64_t k_xml_chunk_ones = 0x0101'0101'0101'0101ULL;
constexpr std::uint64_t k_xml_chunk_high_bits = 0x8080'8080'8080'8080ULL;

// Whether `chunk` has a byte below `n` (at most 0x80); bytes from 0x80 up never count.
constexpr bool chunk_has_byte_below(std::uint64_t chunk, std::uint64_t n) {
  return ((chunk - k_xml_chunk_ones * n) & ~chunk & k_xml_chunk_high_bits) != 0;
}

constexpr bool chunk_has_byte(std::uint64_t chunk, char c) {
  return chunk_has_byte_below(chunk ^ (k_xml_chunk_ones * static_cast<unsigned char>(c)), 1);
}

// One pass over a document that makes the rewrites of normalize_references, copying the
// document only from the first rewrite on: most documents need none, and are not copied.
class ReferenceRewriter {
public:
  ReferenceRewriter(std::string_view s, bool repair_utf8) : s_(s), repair_utf8_(repair_utf8) {}

  std::optional<std::string> run() {
    std::size_t i = 0;
    while (i < s_.size()) {
      i = plain(i, s_.size(), true);
      if (i < s_.size()) {
        i = s_[i] == '<' ? markup(i) : reference(i);
      }
    }
    if (!changed_) {
      return std::nullopt;
    }
    out_.append(s_.substr(kept_from_));
    return std::move(out_);
  }

private:
  // Writes `with` in place of s_[from, to).
  void replace(std::size_t from, std::size_t to, std::string_view with) {
    if (!changed_) {
      changed_ = true;
      out_.reserve(s_.size() + s_.size() / 16);
    }
    out_.append(s_.substr(kept_from_, from - kept_from_));
    out_.append(with);
    kept_from_ = to;
  }

  // Goes over text from `i` to `end` that holds no markup to look at, or up to the first "<" or
  // "&" when `stop_at_markup`; drops the control characters XML forbids and, when asked, writes
  // U+FFFD for each ill-formed UTF-8 sequence (one per maximal subpart). Returns where it stopped.
  std::size_t plain(std::size_t i, std::size_t end, bool stop_at_markup) {
    while (i < end) {
      if (end - i >= sizeof(std::uint64_t)) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, s_.data() + i, sizeof chunk);
        const bool plain_chunk = !chunk_has_byte_below(chunk, 0x20) &&
                                 (!repair_utf8_ || (chunk & k_xml_chunk_high_bits) == 0) &&
                                 (!stop_at_markup || (!chunk_has_byte(chunk, '<') && !chunk_has_byte(chunk, '&')));
        if (plain_chunk) {
          i += sizeof chunk;
          continue;
        }
      }
      // A byte at a time to the end of the chunk (or past it, over a sequence that crosses it).
      for (const std::size_t chunk_end = std::min(i + sizeof(std::uint64_t), end); i < chunk_end;) {
        const auto byte = static_cast<unsigned char>(s_[i]);
        if (byte < 0x80 || !repair_utf8_) {
          if (stop_at_markup && (byte == '<' || byte == '&')) {
            return i;
          }
          if (is_forbidden_control(byte)) {
            replace(i, i + 1, {});
          }
          ++i;
        } else if (const std::size_t length = text::well_formed_length_at(s_, i); length > 0) {
          if (is_noncharacter_ffxx(i, length)) {
            replace(i, i + length, {});
          }
          i += length;
        } else {
          const std::size_t start = i;
          text::decode_at(s_, i, text::Replacement::maximal_subpart);
          replace(start, i, "\xEF\xBF\xBD");
        }
      }
    }
    return end;
  }

  // U+FFFE and U+FFFF, which are well-formed UTF-8 but no XML character: libxml2 stops at them
  // and, inside a CDATA section, loses the rest of the section.
  bool is_noncharacter_ffxx(std::size_t i, std::size_t length) const {
    return length == 3 && s_[i] == '\xEF' && s_[i + 1] == '\xBF' && (s_[i + 2] == '\xBE' || s_[i + 2] == '\xBF');
  }

  // At a "<": CDATA sections, comments, processing instructions and the DOCTYPE go by whole, with
  // no reference in them; a "<" that starts no tag ("a < b") becomes text. Returns where the
  // markup to look at ends.
  std::size_t markup(std::size_t i) {
    std::string_view end_marker = section_end(s_.substr(i));
    if (end_marker.empty() && text::istarts_with_ascii(s_.substr(i), "<!DOCTYPE")) {
      // With an internal subset the declaration ends at "]" followed by ">".
      // The "[" is looked for before the ">" only, so that many declarations cost no more than one each.
      const std::size_t close = s_.find('>', i);
      const std::size_t bracket = s_.substr(0, close).find('[', i);
      const bool has_subset = bracket != std::string_view::npos;
      end_marker = has_subset ? "]>" : ">";
    } else if (end_marker.empty()) {
      if (!starts_tag(i + 1)) {
        replace(i, i + 1, "&#60;");
      }
      return i + 1;
    }
    const std::size_t marker = s_.find(end_marker, i);
    const std::size_t end = marker == std::string_view::npos ? s_.size() : marker + end_marker.size();
    return plain(i, end, false);
  }

  // Whether s_[i] can follow the "<" of a tag: a name (non-ASCII bytes may start one), "/", "!"
  // or "?".
  bool starts_tag(std::size_t i) const {
    return i < s_.size() && (is_name_start(s_[i]) || static_cast<unsigned char>(s_[i]) >= 0x80 || s_[i] == '/' ||
                             s_[i] == '!' || s_[i] == '?');
  }

  // Writes the decimal reference to `cp` in place of s_[from, to).
  void replace_by_decimal(std::size_t from, std::size_t to, std::uint32_t cp) {
    char numeric[16] = "&#";
    char* const digits_end = std::to_chars(numeric + 2, numeric + sizeof numeric - 1, cp).ptr;
    *digits_end = ';';
    replace(from, to, std::string_view(numeric, static_cast<std::size_t>(digits_end + 1 - numeric)));
  }

  // At a "&": returns where the reference (or the stray ampersand) ends.
  std::size_t reference(std::size_t i) {
    const auto ref = read_reference(s_.substr(i));
    if (!ref) {
      replace(i, i + 1, "&#38;");
      return i + 1;
    }
    const std::size_t end = i + ref->length;
    if (ref->numeric) {
      if (!ref->code_point || !is_xml_char(*ref->code_point)) {
        replace(i, end, "&#xFFFD;");
      } else if (ref->upper_hex) {
        replace_by_decimal(i, end, *ref->code_point);
      }
    } else if (const auto cp = named_code_point(ref->name)) {
      replace_by_decimal(i, end, *cp);
    } else {
      replace(i, i + 1, "&#38;"); // the name and ";" stay, as text
    }
    return end;
  }

  std::string_view s_;
  bool repair_utf8_;
  bool changed_ = false;
  std::string out_;
  std::size_t kept_from_ = 0; // s_ from here on is not written to out_ yet
};

} // namespace

std::optional<std::string> normalize_references(std::string_view xml, bool repair_utf8) {
  return ReferenceRewriter(xml, repair_utf8).run();
}

namespace {

// The attributes of a start tag past its first `limit`: from the end of the last value kept to where
// the tag closes ("/>", ">", or a "<", where libxml2 ends a broken tag too).
struct ExcessAttributes {
  std::size_t from = 0;
  std::size_t to = 0;
};

// Those of the first start tag from `i` on that holds more than `limit` attributes, outside CDATA,
// comments, processing instructions and declarations.
std::optional<ExcessAttributes> next_excess_attributes(std::string_view xml, std::size_t i, std::size_t limit) {
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(i);
    std::string_view end_marker = section_end(rest);
    if (end_marker.empty() && rest.starts_with("<!")) {
      end_marker = ">";
    } else if (end_marker.empty() &&
               (rest.size() < 2 || (!is_name_start(rest[1]) && static_cast<unsigned char>(rest[1]) < 0x80))) {
      ++i; // an end tag, or a "<" that starts no tag
      continue;
    }
    if (!end_marker.empty()) {
      const std::size_t end = xml.find(end_marker, i + 2);
      if (end == std::string_view::npos) {
        return std::nullopt;
      }
      i = end + end_marker.size();
      continue;
    }
    // A start tag: an attribute for each "=" outside quoted values.
    std::size_t attributes = 0;
    std::size_t kept_end = i + 1;
    for (++i; i < xml.size() && xml[i] != '>' && xml[i] != '<'; ++i) {
      if (xml[i] == '"' || xml[i] == '\'') {
        i = xml.find(xml[i], i + 1);
        if (i == std::string_view::npos) {
          return attributes > limit ? std::optional(ExcessAttributes{kept_end, xml.size()}) : std::nullopt;
        }
        if (attributes <= limit) {
          kept_end = i + 1;
        }
      } else if (xml[i] == '=') {
        ++attributes;
      }
    }
    if (attributes > limit) {
      const bool empty_element = i < xml.size() && xml[i] == '>' && xml[i - 1] == '/' && i - 1 >= kept_end;
      return ExcessAttributes{kept_end, empty_element ? i - 1 : i};
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> drop_attributes_over(std::string_view xml, std::size_t limit) {
  auto excess = next_excess_attributes(xml, 0, limit);
  if (!excess) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(xml.size());
  std::size_t kept_from = 0;
  while (excess) {
    out.append(xml.substr(kept_from, excess->from - kept_from));
    kept_from = excess->to;
    excess = next_excess_attributes(xml, kept_from, limit);
  }
  out.append(xml.substr(kept_from));
  return out;
}

std::string decode_html_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      const std::size_t next = s.find('&', i);
      const std::size_t end = next == std::string_view::npos ? s.size() : next;
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    const auto ref = read_reference(s.substr(i));
    std::optional<std::uint32_t> cp;
    if (ref) {
      cp = ref->numeric ? ref->code_point : named_code_point(ref->name);
    }
    if (!ref || !cp) {
      out += '&';
      ++i;
      continue;
    }
    text::append_utf8(out, is_xml_char(*cp) && *cp != 0 ? *cp : 0xFFFD);
    i += ref->length;
  }
  return out;
}

std::string html_to_plain(std::string_view html) {
  // A <wbr> draws nothing, where other tags are blanks.
  const std::string unwrapped = extractor::without_wrap_hints(html);
  std::string stripped;
  stripped.reserve(unwrapped.size());
  bool in_tag = false;
  for (const char c : unwrapped) {
    if (in_tag) {
      in_tag = c != '>';
    } else if (c == '<') {
      in_tag = true;
      stripped += ' ';
    } else {
      stripped += c;
    }
  }
  const std::string decoded = decode_html_entities(stripped);
  std::string out;
  bool pending_space = false;
  for (const char c : decoded) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        pending_space = false;
      }
      out += c;
    }
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_ascii(s)); }

std::string trimmed(std::string&& s) {
  const std::string_view kept = text::trim_ascii(s);
  if (kept.size() != s.size()) {
    const auto offset = static_cast<std::size_t>(kept.data() - s.data());
    s.erase(offset + kept.size());
    s.erase(0, offset);
  }
  return std::move(s);
}

} // namespace cti::feeds::detail
