#include "rules/rule_metadata.hpp"

#include <algorithm>
#include <optional>

#include "ioc/provenance.hpp"
#include "rules/yara_code.hpp"
#include "text/unicode.hpp"
#include "yara/code.hpp"

namespace cti::rules {

namespace {

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// From `pos` past white space and comments.
std::size_t skip_blanks_and_comments(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    if (is_blank_byte(text[pos])) {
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

// The values of the provenance entries of each "meta:" section: "key = value" entries up to the
// first thing that is none ("strings:", "condition:", "}").
void yara_meta_spans(std::string_view text, std::vector<TextSpan>& spans) {
  for (std::size_t meta = find_keyword(text, "meta:"); meta != std::string_view::npos;) {
    std::size_t pos = meta + 5;
    while (true) {
      pos = skip_blanks_and_comments(text, pos);
      const std::size_t key_start = pos;
      while (pos < text.size() && is_key_char(text[pos])) {
        ++pos;
      }
      const std::string_view key = text.substr(key_start, pos - key_start);
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
      }
      if (key.empty() || pos >= text.size() || text[pos] != '=') {
        break;
      }
      pos = skip_blanks_and_comments(text, pos + 1);
      TextSpan value{pos, pos};
      if (pos < text.size() && text[pos] == '"') {
        value.end = yara::literal_end(text, pos, '"');
        pos = std::min(value.end + 1, text.size());
      } else {
        while (pos < text.size() && !is_blank_byte(text[pos]) && text[pos] != '}') {
          ++pos;
        }
        value.end = pos;
      }
      if (ioc::is_provenance_key(key)) {
        spans.push_back(value);
      }
    }
    meta = find_keyword(text, "meta:", pos);
  }
}

// The indent of `line`: its leading blanks and tabs.
std::size_t indent_of(std::string_view line) { return std::min(line.find_first_not_of(" \t"), line.size()); }

// The key of a "key:" line at its indent, or "".
std::string_view key_of(std::string_view line) {
  const std::string_view rest = line.substr(indent_of(line));
  std::size_t end = 0;
  while (end < rest.size() && is_key_char(rest[end])) {
    ++end;
  }
  const bool colon = end > 0 && end < rest.size() && rest[end] == ':' &&
                     (end + 1 == rest.size() || rest[end + 1] == ' ' || rest[end + 1] == '\t');
  return colon ? rest.substr(0, end) : std::string_view();
}

// The top-level provenance keys' values of a rule written in YAML: a key's own line after its
// colon, and each line below it that is blank, a comment, deeper, or a "-" item at its indent.
void sigma_key_spans(std::string_view text, std::vector<TextSpan>& spans) {
  struct Line {
    std::size_t start;
    std::string_view text;
  };
  std::vector<Line> lines;
  std::optional<std::size_t> top;
  bool detection = false;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const std::string_view solid = text::trim(line);
    if (!top && !solid.empty() && !solid.starts_with('#')) {
      top = indent_of(line);
    }
    detection = detection || (top && indent_of(line) == *top && key_of(line) == "detection");
    lines.push_back({begin, line});
    begin = end + 1;
  }
  if (!detection) {
    return;
  }
  bool in_value = false;
  for (const Line& line : lines) {
    const std::size_t indent = indent_of(line.text);
    const std::string_view solid = text::trim(line.text);
    const std::string_view key = indent == *top ? key_of(line.text) : std::string_view();
    if (!key.empty()) {
      in_value = ioc::is_provenance_key(key);
      if (in_value) {
        const std::size_t after_colon = line.start + indent + key.size() + 1;
        spans.push_back({after_colon, line.start + line.text.size()});
      }
    } else if (in_value && (solid.empty() || solid.starts_with('#') || indent > *top ||
                            (indent == *top && (solid == "-" || solid.starts_with("- "))))) {
      spans.push_back({line.start, line.start + line.text.size()});
    } else {
      in_value = false;
    }
  }
}

// The value of each "reference:" option of a Snort or Suricata rule, up to its ";" or the line's
// end.
void snort_reference_spans(std::string_view text, std::vector<TextSpan>& spans) {
  constexpr std::string_view k_option = "reference";
  std::size_t next = 0; // where the next option may start: past the value of the last one
  for (std::size_t at = text.find(k_option); at != std::string_view::npos;
       at = text.find(k_option, std::max(at + 1, next))) {
    const std::string_view before = text::trim_end(text.substr(0, at));
    std::size_t colon = at + k_option.size();
    while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t')) {
      ++colon;
    }
    if (before.empty() || (before.back() != '(' && before.back() != ';') || colon >= text.size() ||
        text[colon] != ':') {
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(";\n", colon), text.size());
    spans.push_back({colon + 1, end});
    next = end;
  }
}

} // namespace

std::vector<TextSpan> provenance_spans(std::string_view rule) {
  std::vector<TextSpan> spans;
  yara_meta_spans(rule, spans);
  sigma_key_spans(rule, spans);
  snort_reference_spans(rule, spans);
  std::sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  return spans;
}

} // namespace cti::rules
