#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "ioc/public_suffix.hpp"
#include "util/error.hpp"

// Indicators written inside stored detection rules, taken as written (nothing is refanged).
namespace cti::rules {

struct RuleIoc {
  std::string_view type; // "domain", "ip", "url", "md5", "sha1", "sha256", "email" or "cve"
  std::string value;

  bool operator==(const RuleIoc&) const = default;
};

// Every domain, IPv4 address, URL, MD5, SHA-1 and SHA-256 digest, e-mail address and CVE
// identifier in `rule`, each type by its own pattern: sorted by type in that order and then by
// the lower-cased value, repeats dropped. E-mail addresses are lower-cased and CVE identifiers
// upper-cased; every other value is kept as written. Matches that only look like indicators are
// left out: a domain that `suffixes` finds no registrable name (a file name such as "cmd.exe", a
// field such as "dns.query", a documentation name such as "evil.example"), an address that is no
// public IPv4 address as the article text takes one, and the digests of empty content.
std::vector<RuleIoc> extract_rule_iocs(std::string_view rule, const ioc::PublicSuffixList& suffixes);

// Stores the indicators of every artifact whose kind is sigma, yara, snort, suricata, kql, splunk
// or other as IOCs of the artifact's item (first seen now), prints "[+] Extracted N IOCs from
// rules" on `out` and returns N, the number of rows added. No transaction: the first error ends
// the call, and the rows added before it stay.
Result<std::uint64_t> extract_iocs_from_rules(db::Db& db, std::ostream& out);

} // namespace cti::rules
