#pragma once

// The malware family names of the shipped pack (assets/reference), as tagging looks for them,
// for the benchmarks that tag text without the program's start-up.

#include <string>
#include <vector>

#include "ref_intel/malware_pack.hpp"
#include "tagging/families.hpp"

namespace cti::bench {

inline std::vector<std::string> shipped_family_names() {
  const std::vector<std::string> builtin(tagging::k_builtin_malware_families.begin(),
                                         tagging::k_builtin_malware_families.end());
  return ref_intel::load_malware_families_from({CTI_BENCH_DATA_DIR "/../../assets/reference/malware_families.json"},
                                               builtin);
}

// A matcher of those names, built on first use.
inline const tagging::FamilyMatcher& shipped_families() {
  static const tagging::FamilyMatcher matcher(shipped_family_names());
  return matcher;
}

} // namespace cti::bench
