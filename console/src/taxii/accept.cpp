#include "taxii/accept.hpp"

#include <optional>
#include <string>
#include <vector>

#include "taxii/http_head.hpp"
#include "text/ascii.hpp"

namespace cti::taxii {

namespace {

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
}

std::string_view take_token(std::string_view& text) {
  std::size_t size = 0;
  while (size < text.size() && is_token_char(text[size])) {
    ++size;
  }
  const std::string_view token = text.substr(0, size);
  text.remove_prefix(size);
  return token;
}

// A parameter value: a token, or a quoted string with its escapes undone.
std::optional<std::string> take_value(std::string_view& text) {
  if (!text.starts_with('"')) {
    const std::string_view token = take_token(text);
    return token.empty() ? std::nullopt : std::optional(std::string(token));
  }
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return value;
    }
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
    }
    value += text[i];
  }
  return std::nullopt;
}

// A weight: "0" or "1", or either with up to three decimals, as thousandths.
std::optional<int> read_weight(std::string_view text) {
  if (text.empty() || (text.front() != '0' && text.front() != '1')) {
    return std::nullopt;
  }
  int thousandths = (text.front() - '0') * 1000;
  if (text.size() == 1) {
    return thousandths;
  }
  if (text[1] != '.' || text.size() > 5) {
    return std::nullopt;
  }
  int scale = 100;
  for (const char c : text.substr(2)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  return thousandths <= 1000 ? std::optional(thousandths) : std::nullopt;
}

struct MediaRange {
  std::string type;    // lower case
  std::string subtype; // lower case
  std::optional<std::string> version;
  int weight = 1000; // thousandths
};

// One element of an Accept list: type "/" subtype, then parameters, "q" among them.
std::optional<MediaRange> read_range(std::string_view text) {
  skip_blanks(text);
  MediaRange range;
  range.type = text::to_lower_ascii(take_token(text));
  if (range.type.empty() || !text.starts_with('/')) {
    return std::nullopt;
  }
  text.remove_prefix(1);
  range.subtype = text::to_lower_ascii(take_token(text));
  if (range.subtype.empty() || (range.type == "*" && range.subtype != "*")) {
    return std::nullopt;
  }
  for (skip_blanks(text); !text.empty(); skip_blanks(text)) {
    if (!text.starts_with(';')) {
      return std::nullopt;
    }
    text.remove_prefix(1);
    skip_blanks(text);
    if (text.empty()) {
      break; // a trailing ";"
    }
    const std::string name = text::to_lower_ascii(take_token(text));
    if (name.empty() || !text.starts_with('=')) {
      return std::nullopt;
    }
    text.remove_prefix(1);
    const std::optional<std::string> value = take_value(text);
    if (!value) {
      return std::nullopt;
    }
    if (name == "q") {
      const std::optional<int> weight = read_weight(*value);
      if (!weight) {
        return std::nullopt;
      }
      range.weight = *weight;
    } else if (name == "version") {
      range.version = *value;
    }
  }
  return range;
}

// How closely `range` names the TAXII media type of version 2.1: 4 with that version, 3 without
// one, 2 for "application/*", 1 for "*/*"; 0 when it does not cover it.
int taxii_specificity(const MediaRange& range) {
  if (range.type == "*") {
    return 1;
  }
  if (range.type != "application") {
    return 0;
  }
  if (range.subtype == "*") {
    return 2;
  }
  if (range.subtype != "taxii+json") {
    return 0;
  }
  if (!range.version) {
    return 3;
  }
  return *range.version == "2.1" ? 4 : 0;
}

// The same for "application/json": 3 for it (whatever its parameters), 2 and 1 as above.
int json_specificity(const MediaRange& range) {
  if (range.type == "*") {
    return 1;
  }
  if (range.type != "application") {
    return 0;
  }
  return range.subtype == "*" ? 2 : range.subtype == "json" ? 3 : 0;
}

// The elements of a comma-separated list; a comma inside a quoted string belongs to it.
std::vector<std::string_view> list_elements(std::string_view value) {
  std::vector<std::string_view> elements;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (quoted && value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && value[i] == ',') {
      elements.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  elements.push_back(value.substr(start));
  return elements;
}

} // namespace

bool accepts_taxii(std::span<const std::string_view> accept) {
  // The weight of the most specific range covering each type; the first of equal ones wins.
  int taxii_level = 0;
  int taxii_weight = 0;
  int json_level = 0;
  int json_weight = 0;
  bool any_range = false;
  for (const std::string_view value : accept) {
    for (const std::string_view element : list_elements(value)) {
      const std::optional<MediaRange> range = read_range(element);
      if (!range) {
        continue;
      }
      any_range = true;
      if (const int level = taxii_specificity(*range); level > taxii_level) {
        taxii_level = level;
        taxii_weight = range->weight;
      }
      if (const int level = json_specificity(*range); level > json_level) {
        json_level = level;
        json_weight = range->weight;
      }
    }
  }
  return !any_range || taxii_weight > 0 || json_weight > 0;
}

} // namespace cti::taxii
