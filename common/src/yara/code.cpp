/*
 * Finds YARA rules as code, skipping comments, strings and regular expressions through
 * find_in_code. rule_definitions asks find_in_code for the next place where header_name sees
 * "rule", white space and an identifier. It then measures the body from there with body_end and
 * extends the start backwards over "private" and "global" with header_start. Each search resumes
 * just after the previous body.
 */
#include "yara/code.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::yara {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The name of the rule whose header has its "rule" at `pos`, when one has.
std::optional<std::string_view> header_name(std::string_view text, std::size_t pos) {
  constexpr std::string_view k_rule = "rule";
  // The check on the previous character keeps "myrule x" from counting. White space must follow,
  // so "rules" and "rule{" do not count either.
  if (!text.substr(pos).starts_with(k_rule) || (pos > 0 && is_identifier_char(text[pos - 1]))) {
    return std::nullopt;
  }
  std::size_t name = pos + k_rule.size();
  if (name >= text.size() || !is_space(text[name])) {
    return std::nullopt;
  }
  while (name < text.size() && is_space(text[name])) {
    ++name;
  }
  if (name >= text.size() || !is_identifier_start(text[name])) {
    return std::nullopt;
  }
  std::size_t end = name;
  while (end < text.size() && is_identifier_char(text[end])) {
    ++end;
  }
  return text.substr(name, end - name);
}

// Where the header whose "rule" stands at `pos` starts: at the "private" and "global" before it.
std::size_t header_start(std::string_view text, std::size_t pos) {
  constexpr std::array<std::string_view, 2> k_modifiers{"private", "global"};
  // Repeats while a modifier was found, so "global private rule" walks back over both words, in
  // either order.
  for (bool found = true; found;) {
    std::size_t end = pos;
    while (end > 0 && is_space(text[end - 1])) {
      --end;
    }
    found = false;
    for (const std::string_view word : k_modifiers) {
      // min keeps begin at 0 when fewer bytes than the word precede `end`.
      const std::size_t begin = end - std::min(end, word.size());
      if (text.substr(begin, end - begin) == word && (begin == 0 || !is_identifier_char(text[begin - 1]))) {
        pos = begin;
        found = true;
      }
    }
  }
  return pos;
}

} // namespace

bool is_identifier_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

std::size_t literal_end(std::string_view text, std::size_t open, char quote) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    // A backslash skips the next byte, so an escaped quote does not close the literal.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == quote || text[i] == '\n') {
      return i;
    }
  }
  return text.size();
}

bool opens_regex(std::string_view text, std::size_t pos) {
  // Looks only at the text before the slash, with trailing blanks removed.
  const std::string_view before = text::trim_end(text.substr(0, pos));
  return before.ends_with('=') ||
         (before.size() >= 7 && text::iequals_ascii(before.substr(before.size() - 7), "matches"));
}

std::size_t find_keyword(std::string_view text, std::string_view keyword, std::size_t from) {
  return find_in_code(text, from, [&](std::size_t i) {
    return text.substr(i).starts_with(keyword) && (i == 0 || !is_identifier_char(text[i - 1]));
  });
}

std::size_t body_end(std::string_view rule) {
  std::size_t depth = 0;
  // depth counts every '{' in code, so nested braces must balance before a '}' closes the body.
  // With no '{', find gives npos as `from`, and the search ends at once.
  const std::size_t close = find_in_code(rule, rule.find('{'), [&](std::size_t i) {
    depth += rule[i] == '{' ? 1 : 0;
    return rule[i] == '}' && depth > 0 && --depth == 0;
  });
  return close == std::string_view::npos ? close : close + 1;
}

std::vector<RuleDefinition> rule_definitions(std::string_view text) {
  std::vector<RuleDefinition> found;
  for (std::size_t from = 0;;) {
    std::string_view name;
    const std::size_t header = find_in_code(text, from, [&](std::size_t i) {
      const auto named = header_name(text, i);
      // `name` is overwritten on each probe, so it holds the name from the probe that stopped the
      // search.
      name = named.value_or(std::string_view());
      return named.has_value();
    });
    if (header == std::string_view::npos) {
      return found;
    }
    const std::size_t length = body_end(text.substr(header));
    if (length == std::string_view::npos) {
      return found;
    }
    // body_end was measured from `header`, so header + length is a position in the whole text.
    found.push_back({header_start(text, header), header + length, name});
    from = header + length;
  }
}

} // namespace cti::yara
