#include <algorithm>
#include <unordered_set>

#include "rules/rule_text.hpp"
#include "rules/rules_in_text.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::rules {

namespace {

// From the start of one line: an action, a protocol, and an opening parenthesis after more text.
const text::Regex& header_pattern() {
  static const text::Regex pattern = text::Regex::fixed(
      R"((?i)^\s*(alert|drop|reject|pass|log|sdrop)\s+)"
      R"((tcp|udp|icmp|ip|http|tls|dns|ftp|smtp|ssh|dcerpc|modbus|enip|sip|dhcp|imap|pop3)\s+.+\()");
  return pattern;
}

const text::Regex& msg_pattern() {
  static const text::Regex pattern =
      text::Regex::fixed(std::string(text::k_no_word_before) + R"re((?is)msg\s*:\s*"([^"]+)")re");
  return pattern;
}

const text::Regex& sid_pattern() {
  static const text::Regex pattern = text::Regex::fixed(std::string(text::k_no_word_before) + R"((?i)sid\s*:\s*(\d+)\s*;)");
  return pattern;
}

// The lines from `first` on up to the one that closes the first "(" opened, joined by "\n",
// and how many lines that is; none when the lines run out first. A ")" before the first "("
// does not count.
struct Gathered {
  std::string text;
  std::size_t lines = 0;
};

std::optional<Gathered> gather_rule(const std::vector<std::string_view>& lines, std::size_t first) {
  Gathered gathered;
  long depth = 0;
  bool opened = false;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) {
      gathered.text += '\n';
    }
    gathered.text.append(lines[i]);
    for (const char c : lines[i]) {
      if (c == '(') {
        opened = true;
        ++depth;
      } else if (c == ')' && opened) {
        --depth;
      }
    }
    ++gathered.lines;
    if (opened && depth <= 0) {
      return gathered;
    }
  }
  return std::nullopt;
}

bool is_rule(std::string_view candidate) {
  if (std::count(candidate.begin(), candidate.end(), '(') != std::count(candidate.begin(), candidate.end(), ')')) {
    return false;
  }
  return contains_ascii_ci(candidate, "msg:") || contains_ascii_ci(candidate, "sid:") ||
         contains_ascii_ci(candidate, "content:") || candidate.find(';') != std::string_view::npos;
}

} // namespace

std::vector<std::string> find_snort_rules(std::string_view text) {
  const std::vector<std::string_view> lines = text::lines(text);
  std::unordered_set<std::string> seen;
  std::vector<std::string> rules;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (!header_pattern().is_match(lines[i])) {
      ++i;
      continue;
    }
    const auto gathered = gather_rule(lines, i);
    if (!gathered || !is_rule(text::trim(gathered->text))) {
      ++i;
      continue;
    }
    std::string rule = normalize_newlines(gathered->text);
    if (seen.insert(rule).second) {
      rules.push_back(std::move(rule));
    }
    i += gathered->lines;
  }
  return rules;
}

std::string snort_rule_name(std::string_view rule) {
  if (const auto msg = msg_pattern().captures(rule)) {
    const std::string_view trimmed = text::trim(msg->str(1));
    if (!trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  if (const auto sid = sid_pattern().captures(rule)) {
    return "sid:" + std::string(sid->str(1));
  }
  return "snort_rule";
}

} // namespace cti::rules
