#include <array>
#include <cstdint>
#include <optional>

#include <libxml/HTMLparser.h>

#include "feeds/feed_formats.hpp"
#include "text/ascii.hpp"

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

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes that end a run copied unchanged by normalize_references: markup that may need a look,
// a reference, and the control characters XML forbids.
constexpr std::array<bool, 256> k_run_stop = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 0x20; ++c) {
    table[c] = is_forbidden_control(static_cast<unsigned char>(c));
  }
  table['<'] = true;
  table['&'] = true;
  return table;
}();

// Appends `s` without the control characters XML forbids, a run at a time.
void append_without_controls(std::string_view s, std::string& out) {
  std::size_t start = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (is_forbidden_control(static_cast<unsigned char>(s[k]))) {
      out.append(s.substr(start, k - start));
      start = k + 1;
    }
  }
  out.append(s.substr(start));
}

// Copies `s` from `i` up to and including `end_marker` (or to the end), without forbidden
// control characters; returns the new index.
std::size_t copy_through(std::string_view s, std::size_t i, std::string_view end_marker, std::string& out) {
  std::size_t end = s.find(end_marker, i);
  end = end == std::string_view::npos ? s.size() : end + end_marker.size();
  append_without_controls(s.substr(i, end - i), out);
  return end;
}

bool starts_with_ci(std::string_view s, std::size_t i, std::string_view prefix) {
  return s.size() - i >= prefix.size() && text::iequals_ascii(s.substr(i, prefix.size()), prefix);
}

} // namespace

std::string normalize_references(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  std::size_t i = 0;
  while (i < s.size()) {
    // Everything up to the next byte that may need rewriting is copied whole.
    std::size_t run_end = i;
    while (run_end < s.size() && !k_run_stop[static_cast<unsigned char>(s[run_end])]) {
      ++run_end;
    }
    out.append(s.substr(i, run_end - i));
    i = run_end;
    if (i == s.size()) {
      break;
    }
    const char c = s[i];
    if (c == '<') {
      const std::string_view rest = s.substr(i);
      if (rest.starts_with("<![CDATA[")) {
        i = copy_through(s, i, "]]>", out);
      } else if (rest.starts_with("<!--")) {
        i = copy_through(s, i, "-->", out);
      } else if (rest.starts_with("<?")) {
        i = copy_through(s, i, "?>", out);
      } else if (starts_with_ci(s, i, "<!DOCTYPE")) {
        // With an internal subset the declaration ends at "]" followed by ">".
        const std::size_t close = s.find('>', i);
        const std::size_t bracket = s.find('[', i);
        const bool has_subset =
            bracket != std::string_view::npos && (close == std::string_view::npos || bracket < close);
        i = copy_through(s, i, has_subset ? "]>" : ">", out);
      } else {
        out += '<';
        ++i;
      }
    } else if (c == '&') {
      const auto ref = read_reference(s.substr(i));
      if (!ref) {
        out += "&#38;";
        ++i;
        continue;
      }
      if (ref->numeric) {
        if (ref->code_point && is_xml_char(*ref->code_point)) {
          out.append(s.substr(i, ref->length));
        } else {
          out += "&#xFFFD;";
        }
      } else if (const auto cp = named_code_point(ref->name)) {
        out += "&#";
        out += std::to_string(*cp);
        out += ';';
      } else {
        out += "&#38;";
        out.append(s.substr(i + 1, ref->length - 1));
      }
      i += ref->length;
    } else {
      ++i; // a control character XML forbids: dropped
    }
  }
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
    append_utf8(out, is_xml_char(*cp) && *cp != 0 ? *cp : 0xFFFD);
    i += ref->length;
  }
  return out;
}

std::string html_to_plain(std::string_view html) {
  std::string stripped;
  stripped.reserve(html.size());
  bool in_tag = false;
  for (const char c : html) {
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
