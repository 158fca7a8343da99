/*
 * Finds which known malware family names occur as whole words in a text. The constructor stores
 * every name in a deque and sorts the indices into ASCII and other names. A literal set over the
 * ASCII names lets `found_in` try only those that occur, while the other names are always tried.
 * Each candidate is confirmed by its own whole-word regex, which is compiled once on its first
 * use. `known_malware_families` builds one shared matcher from the names the pack loader gives for
 * the built-in list.
 */
#include "tagging/families.hpp"

#include <algorithm>
#include <iterator>

#include "ref_intel/malware_pack.hpp"

namespace cti::tagging {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> ascii_names(const std::vector<std::string>& names) {
  std::vector<std::string> ascii;
  // Kept in the order of `names`, the same order in which the constructor fills `ascii_families_`,
  // so literal i maps to `ascii_families_[i]`.
  std::copy_if(names.begin(), names.end(), std::back_inserter(ascii), is_ascii);
  return ascii;
}

} // namespace

Result<text::Regex> word_regex(std::string_view term) { return text::Regex::compile(text::word_pattern(term)); }

bool FamilyMatcher::Family::is_match(std::string_view text) const {
  // Only one thread compiles the pattern. A compile failure leaves `pattern` empty for good, and
  // it is not retried.
  std::call_once(built, [this] {
    if (auto compiled = word_regex(name)) {
      pattern.emplace(std::move(*compiled));
    }
  });
  return pattern && pattern->is_match(text);
}

FamilyMatcher::FamilyMatcher(const std::vector<std::string>& names) : ascii_names_(ascii_names(names)) {
  for (const std::string& name : names) {
    (is_ascii(name) ? ascii_families_ : other_families_).push_back(families_.size());
    families_.emplace_back(name);
  }
}

std::vector<std::string> FamilyMatcher::found_in(std::string_view text) const {
  std::vector<std::size_t> candidates = other_families_;
  for (const std::size_t literal : ascii_names_.occurring(text)) {
    candidates.push_back(ascii_families_[literal]);
  }
  // Indices rise with the list order, so sorting gives the names in the order they were listed.
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::string> found;
  for (const std::size_t i : candidates) {
    if (families_[i].is_match(text)) {
      found.push_back(families_[i].name);
    }
  }
  return found;
}

const FamilyMatcher& known_malware_families() {
  static const FamilyMatcher matcher = [] {
    const std::vector<std::string> builtin(k_builtin_malware_families.begin(), k_builtin_malware_families.end());
    return FamilyMatcher(ref_intel::load_malware_families(builtin));
  }();
  return matcher;
}

} // namespace cti::tagging
