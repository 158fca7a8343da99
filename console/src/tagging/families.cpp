#include "tagging/families.hpp"

#include <algorithm>

#include "ref_intel/malware_pack.hpp"

namespace cti::tagging {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

Result<text::Regex> word_regex(std::string_view term) { return text::Regex::compile(text::word_pattern(term)); }

std::vector<FamilyMatcher::Family> FamilyMatcher::compile(const std::vector<std::string>& names) {
  std::vector<Family> families;
  for (const std::string& name : names) {
    if (auto pattern = word_regex(name)) {
      families.push_back(Family{name, std::move(*pattern)});
    }
  }
  return families;
}

std::vector<std::string> FamilyMatcher::ascii_names(const std::vector<Family>& families) {
  std::vector<std::string> names;
  for (const Family& family : families) {
    if (is_ascii(family.name)) {
      names.push_back(family.name);
    }
  }
  return names;
}

FamilyMatcher::FamilyMatcher(const std::vector<std::string>& names)
    : families_(compile(names)), ascii_names_(ascii_names(families_)) {
  for (std::size_t i = 0; i < families_.size(); ++i) {
    (is_ascii(families_[i].name) ? ascii_families_ : other_families_).push_back(i);
  }
}

std::vector<std::string> FamilyMatcher::found_in(std::string_view text) const {
  std::vector<std::size_t> candidates = other_families_;
  for (const std::size_t literal : ascii_names_.occurring(text)) {
    candidates.push_back(ascii_families_[literal]);
  }
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::string> found;
  for (const std::size_t i : candidates) {
    if (families_[i].pattern.is_match(text)) {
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
