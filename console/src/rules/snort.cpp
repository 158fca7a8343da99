#include <algorithm>
#include <optional>
#include <unordered_set>

#include "rules/rule_text.hpp"
#include "rules/rules_in_text.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::rules {

namespace {

// From the start of one line: an action, a protocol, and an opening parenthesis after more text.
const text::Regex& snort_header_pattern() {
  static const text::Regex pattern =
      text::Regex::fixed(R"((?i)^\s*(alert|drop|reject|pass|log|sdrop)\s+)"
                         R"((tcp|udp|icmp|ip|http|tls|dns|ftp|smtp|ssh|dcerpc|modbus|enip|sip|dhcp|imap|pop3)\s+.+\()");
  return pattern;
}

const text::Regex& msg_pattern() {
  static const text::Regex pattern =
      text::Regex::fixed(std::string(text::k_no_word_before) + R"re((?is)msg\s*:\s*"([^"]+)")re");
  return pattern;
}

const text::Regex& sid_pattern() {
  static const text::Regex pattern =
      text::Regex::fixed(std::string(text::k_no_word_before) + R"((?i)sid\s*:\s*(\d+)\s*;)");
  return pattern;
}

// The "(" and ")" of a line outside its quoted option values (content:"eval(" holds text, not
// a parenthesis of the rule), and the ")" before its first "(".
struct LineParens {
  long opened = 0;
  long closed = 0;
  long closed_before_first_open = 0;
};

// Calls `visit(c)` for each "(" and ")" of `text` outside its quoted option values, in order,
// until it returns true; the position it returned true at, or npos.
template <class Visit> std::size_t find_paren(std::string_view text, Visit visit) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if ((c == '(' || c == ')') && visit(c)) {
      return i;
    }
  }
  return std::string_view::npos;
}

LineParens count_parens(std::string_view line) {
  LineParens parens;
  find_paren(line, [&parens](char c) {
    if (c == '(') {
      ++parens.opened;
    } else {
      ++parens.closed;
      parens.closed_before_first_open += parens.opened == 0 ? 1 : 0;
    }
    return false;
  });
  return parens;
}

// The parentheses and rule words of every line, summed over the lines before it, so that the
// rule gathered from any header line is judged without gathering it. A rule runs from its
// header line up to the line after which the parentheses opened since its first "(" are closed;
// a ")" before that first "(" does not count.
class RuleLines {
public:
  explicit RuleLines(const std::vector<std::string_view>& lines) : lines_(lines) {
    sums_.reserve(lines.size() + 1);
    sums_.push_back({});
    for (const std::string_view line : lines) {
      Sums sum = sums_.back();
      const LineParens parens = count_parens(line);
      sum.opened += parens.opened;
      sum.closed += parens.closed;
      sum.worded += has_rule_word(line) ? 1 : 0;
      sums_.push_back(sum);
    }
  }

  // For every header line, the last line of its rule: the first line from it on after which the
  // depth is 0 or below; none when the lines run out first. One pass from the last line back
  // keeps the lines whose open count is below that of every line between them and the pass.
  std::vector<std::optional<std::size_t>> rule_ends(const std::vector<bool>& headers) const {
    std::vector<std::optional<std::size_t>> ends(lines_.size());
    std::vector<std::size_t> lower; // line numbers, depth falling from the back to the front
    for (std::size_t i = lines_.size(); i-- > 0;) {
      while (!lower.empty() && depth_after(lower.back()) >= depth_after(i)) {
        lower.pop_back();
      }
      lower.push_back(i);
      if (!headers[i]) {
        continue;
      }
      // Counted from the first "(" of line i (the ")" before it left out), the depth after line j
      // is depth_after(j) minus this threshold: the rule ends at the first j where that is 0 or below.
      const LineParens parens = count_parens(lines_[i]);
      const long threshold = depth_after(i) - (parens.opened - parens.closed) - parens.closed_before_first_open;
      const auto first_low = std::upper_bound(lower.begin(), lower.end(), threshold,
                                              [this](long t, std::size_t j) { return t < depth_after(j); });
      if (first_low != lower.begin()) {
        ends[i] = *(first_low - 1);
      }
    }
    return ends;
  }

  // Whether lines `first` to `last` make a rule: as many "(" as ")", and a rule word.
  bool is_rule(std::size_t first, std::size_t last) const {
    const Sums& before = sums_[first];
    const Sums& through = sums_[last + 1];
    return through.opened - before.opened == through.closed - before.closed && through.worded > before.worded;
  }

private:
  struct Sums {
    long opened = 0;
    long closed = 0;
    long worded = 0;
  };

  static bool has_rule_word(std::string_view line) {
    return contains_ascii_ci(line, "msg:") || contains_ascii_ci(line, "sid:") || contains_ascii_ci(line, "content:") ||
           line.find(';') != std::string_view::npos;
  }

  // The open count after line `j`: every "(" minus every ")" of lines 0 to `j`.
  long depth_after(std::size_t j) const { return sums_[j + 1].opened - sums_[j + 1].closed; }

  const std::vector<std::string_view>& lines_;
  std::vector<Sums> sums_;
};

// `rule` up to the ")" that closes its first "(" (outside quoted values): what follows on that
// line is not the rule's, be it prose or another rule run into it ("...; rev:1;)alert tcp ...").
std::string_view cut_after_close(std::string_view rule) {
  long depth = 0;
  const std::size_t close = find_paren(rule, [&depth](char c) {
    if (c == '(') {
      ++depth;
      return false;
    }
    return depth > 0 && --depth == 0;
  });
  return close == std::string_view::npos ? rule : rule.substr(0, close + 1);
}

std::string joined_lines(const std::vector<std::string_view>& lines, std::size_t first, std::size_t last) {
  std::string text;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) {
      text += '\n';
    }
    text.append(lines[i]);
  }
  return text;
}

} // namespace

std::vector<std::string> find_snort_rules(std::string_view text, std::vector<ioc::TextSpan>* extents) {
  const std::vector<std::string_view> lines = text::lines(text);
  std::vector<bool> headers(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    headers[i] = snort_header_pattern().is_match(lines[i]);
  }
  const RuleLines rule_lines(lines);
  const std::vector<std::optional<std::size_t>> ends = rule_lines.rule_ends(headers);
  std::unordered_set<std::string> seen;
  std::vector<std::string> rules;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (!headers[i] || !ends[i] || !rule_lines.is_rule(i, *ends[i])) {
      ++i;
      continue;
    }
    std::string rule = normalize_newlines(cut_after_close(joined_lines(lines, i, *ends[i])));
    if (extents != nullptr) {
      const auto start = static_cast<std::size_t>(lines[i].data() - text.data());
      const auto end = static_cast<std::size_t>(lines[*ends[i]].data() + lines[*ends[i]].size() - text.data());
      extents->push_back({start, start + cut_after_close(text.substr(start, end - start)).size()});
    }
    if (seen.insert(rule).second) {
      rules.push_back(std::move(rule));
    }
    i = *ends[i] + 1;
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
