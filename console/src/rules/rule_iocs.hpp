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
// upper-cased; every other value is kept as written. Left out:
// - the values of the rule's own metadata that name its sources, authors and references
//   (ioc::provenance_spans);
// - matches that only look like indicators: a domain that `suffixes` finds no registrable name
//   (a file name such as "cmd.exe", a field such as "dns.query", a name such as "evil.example")
//   or that is kept for documentation ("example.com" and the names under it), a URL or e-mail
//   address whose host is either or no public IPv4 address, a name right before an "@" (an
//   address's local part), a Snort or Suricata option's name ("http.host;"), an address that is
//   no public IPv4 address as the article text takes one, and placeholder digests
//   (ioc::is_placeholder_digest);
// - what is defanged: a URL holding a defang mark, a domain or e-mail address glued to a
//   defanged dot.
std::vector<RuleIoc> extract_rule_iocs(std::string_view rule, const ioc::PublicSuffixList& suffixes);

// Stores the indicators of every artifact whose kind is sigma, yara, snort, suricata, kql, splunk
// or other as IOCs of the artifact's item (first seen now), prints "[+] Extracted N IOCs from
// rules" on `out` and returns N, the number of rows added. No transaction: the first error ends
// the call, and the rows added before it stay.
Result<std::uint64_t> extract_iocs_from_rules(db::Db& db, std::ostream& out);

} // namespace cti::rules
