#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/literal_set.hpp"
#include "text/regex.hpp"
#include "util/error.hpp"

namespace cti::tagging {

// The family names tagging looks for when no malware-family pack gives any, in this order.
inline constexpr std::array<std::string_view, 37> k_builtin_malware_families{
    "Emotet",      "QakBot",       "IcedID", "TrickBot", "AsyncRAT",    "Remcos",         "AgentTesla",
    "FormBook",    "Vidar",        "Lumma",  "RedLine",  "SmokeLoader", "Cobalt Strike",  "Raspberry Robin",
    "BlackCat",    "LockBit",      "Cl0p",   "Raccoon",  "Gootloader",  "Infostealer",    "Ryuk",
    "Conti",       "Hive",         "Mirai",  "XWorm",    "DCRat",       "SnakeKeylogger", "PhantomStealer",
    "DonutLoader", "Rhadamanthys", "Amadey", "Gafgyt",   "AlphV",       "njRAT",          "RagnarLocker",
    "Amaranth",    "SystemBC"};

// The case-insensitive whole-word pattern of `term`: the term taken literally (blanks one for
// one) between Unicode word boundaries, which apply to the term's own first and last
// characters. Fails only when the term is too long for the pattern engine.
Result<text::Regex> word_regex(std::string_view term);

// Family names, each with its whole-word pattern, searched in a text together.
class FamilyMatcher {
public:
  // A name whose pattern cannot be built (see word_regex) is never found.
  explicit FamilyMatcher(const std::vector<std::string>& names);

  // The names, in the given order, whose whole-word pattern matches anywhere in `text`,
  // each as written in the list.
  std::vector<std::string> found_in(std::string_view text) const;

  std::size_t size() const { return families_.size(); }

private:
  // A name and its pattern, built the first time the name is tried: most names never occur in
  // the texts of a run, and building every pattern would be the bulk of building the matcher.
  struct Family {
    explicit Family(std::string family_name) : name(std::move(family_name)) {}
    bool is_match(std::string_view text) const;

    std::string name;
    mutable std::once_flag built;
    mutable std::optional<text::Regex> pattern; // none when it cannot be built
  };

  std::deque<Family> families_; // stay where they are: each is built in place
  // A one-pass pre-test over the ASCII names (by far the most): only a name whose letters occur
  // in the text, in any case, is tried with its pattern. Names with other characters are
  // always tried.
  std::vector<std::size_t> ascii_families_; // literal index -> index in families_
  std::vector<std::size_t> other_families_;
  text::LiteralSet ascii_names_;
};

// The process-wide matcher of the names `load_malware_families` gives for the built-in list:
// built on first use (once, whichever thread comes first), then shared read-only.
const FamilyMatcher& known_malware_families();

} // namespace cti::tagging
