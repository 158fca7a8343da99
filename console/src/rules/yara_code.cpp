#include "rules/yara_code.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace cti::rules {

namespace {

// A named rule of a text, as the look-ups of names find it.
struct NameEntry {
  std::string_view name;
  std::size_t rule;

  bool operator<(const NameEntry& other) const { return std::tie(name, rule) < std::tie(other.name, other.rule); }
};

// The entries the sets of one rule's condition may go through: more than a page publishes, and a
// bound on a text made to cost more.
constexpr std::size_t k_max_set_visits = 1024;

// The rules above rule `rule` that `names` name, or nothing when they are more than `limit` or
// cost more than the bound to find.
std::optional<std::vector<std::size_t>> named_above(const std::vector<NameEntry>& index, std::size_t rule,
                                                    const std::vector<NamedRule>& names, std::size_t limit) {
  std::vector<std::size_t> found;
  std::size_t visits = 0;
  for (const NamedRule& named : names) {
    if (!named.prefix) {
      // The nearest rule above of that name: the entry right before this rule's own place.
      const auto place = std::lower_bound(index.begin(), index.end(), NameEntry{named.name, rule});
      if (place != index.begin() && std::prev(place)->name == named.name) {
        found.push_back(std::prev(place)->rule);
      }
    } else {
      for (auto it = std::lower_bound(index.begin(), index.end(), NameEntry{named.name, 0});
           it != index.end() && it->name.starts_with(named.name); ++it) {
        if (++visits > k_max_set_visits) {
          return std::nullopt;
        }
        if (it->rule < rule) {
          found.push_back(it->rule);
        }
      }
    }
    if (found.size() > limit) {
      return std::nullopt;
    }
  }
  return found;
}

// Calls `word(start, end)` for each word of `rule`'s condition, outside its strings and comments,
// from its first character to the end of its name.
template <typename Word> void each_condition_word(std::string_view rule, Word word) {
  const std::size_t condition = find_keyword(rule, "condition:");
  if (condition == std::string_view::npos) {
    return;
  }
  std::size_t word_end = 0; // the end of the last word read: its inner positions are passed
  find_in_code(rule, condition + 10, [&](std::size_t i) {
    if (i < word_end || !yara::is_identifier_start(rule[i])) {
      return false;
    }
    word_end = i;
    while (word_end < rule.size() && yara::is_identifier_char(rule[word_end])) {
      ++word_end;
    }
    word(i, word_end);
    return false;
  });
}

} // namespace

std::vector<NamedRule> names_in_condition(std::string_view rule) {
  std::vector<NamedRule> names;
  each_condition_word(rule, [&](std::size_t i, std::size_t word_end) {
    const char before = i > 0 ? rule[i - 1] : ' ';
    const char after = word_end < rule.size() ? rule[word_end] : ' ';
    const bool of_string = before == '$' || before == '#' || before == '@' || before == '!';
    const bool in_word = yara::is_identifier_char(before) || before == '.';
    const bool of_module = after == '.' || after == '(' || after == '[';
    if (!of_string && !in_word && !of_module) {
      names.push_back({rule.substr(i, word_end - i), after == '*'});
    }
  });
  return names;
}

std::vector<std::string_view> modules_in_condition(std::string_view rule) {
  std::vector<std::string_view> modules;
  each_condition_word(rule, [&](std::size_t i, std::size_t word_end) {
    // A word after one "." is a field; after "..", the end of a range ("0..pe.number_of_sections").
    const bool field = i > 0 && rule[i - 1] == '.' && (i < 2 || rule[i - 2] != '.');
    const bool in_word = i > 0 && (yara::is_identifier_char(rule[i - 1]) || rule[i - 1] == '$' || rule[i - 1] == '#' ||
                                   rule[i - 1] == '@' || rule[i - 1] == '!');
    const std::string_view word = rule.substr(i, word_end - i);
    if (word_end < rule.size() && rule[word_end] == '.' && !field && !in_word &&
        std::find(modules.begin(), modules.end(), word) == modules.end()) {
      modules.push_back(word);
    }
  });
  return modules;
}

std::vector<std::vector<std::size_t>> rules_named(const std::vector<YaraRuleRef>& rules, std::size_t limit) {
  std::vector<NameEntry> index;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].name) {
      index.push_back({*rules[i].name, i});
    }
  }
  std::sort(index.begin(), index.end());
  std::vector<std::vector<std::size_t>> named(rules.size());
  std::vector<bool> beyond_limit(rules.size(), false);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    std::vector<NamedRule> names = names_in_condition(rules[i].text);
    const auto order = [](const NamedRule& a, const NamedRule& b) {
      return std::tie(a.name, a.prefix) < std::tie(b.name, b.prefix);
    };
    std::sort(names.begin(), names.end(), order);
    names.erase(
        std::unique(names.begin(), names.end(),
                    [](const NamedRule& a, const NamedRule& b) { return a.name == b.name && a.prefix == b.prefix; }),
        names.end());
    const auto direct = named_above(index, i, names, limit);
    if (!direct) {
      beyond_limit[i] = true;
      continue;
    }
    std::vector<std::size_t> all;
    for (const std::size_t above : *direct) {
      beyond_limit[i] = beyond_limit[i] || beyond_limit[above];
      all.push_back(above);
      all.insert(all.end(), named[above].begin(), named[above].end());
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    beyond_limit[i] = beyond_limit[i] || all.size() > limit;
    if (!beyond_limit[i]) {
      named[i] = std::move(all);
    }
  }
  return named;
}

} // namespace cti::rules
