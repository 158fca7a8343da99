#include "rules/rule_iocs.hpp"

#include <algorithm>
#include <array>

#include "ioc/defang.hpp"
#include "ioc/extract.hpp"
#include "ioc/provenance.hpp"
#include "net/url.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::rules {

namespace {

constexpr std::string_view k_select_rules = R"sql(SELECT id, item_id, kind, name, content
         FROM artifacts
         WHERE kind IN ('sigma','yara','snort','suricata','kql','splunk','other'))sql";
constexpr std::string_view k_insert_ioc = R"sql(INSERT OR IGNORE INTO iocs (item_id, type, value, first_seen_at)
                 VALUES (?1, ?2, ?3, datetime('now')))sql";

// A domain longer than this is no domain name.
constexpr std::size_t k_max_domain_bytes = 253;

struct Pass {
  std::string_view type;
  text::Regex pattern;
};

// "\b" is the Unicode word boundary. Where a pattern starts or ends with a word character the
// boundary is "no word character" on the outer side; an e-mail address may start with one of
// ".%+-", so its leading boundary is the general one.
std::string bounded(std::string_view body, bool boundary_after) {
  std::string pattern = "(?i)" + std::string(text::k_no_word_before);
  pattern += body;
  if (boundary_after) {
    pattern += text::k_no_word_after;
  }
  return pattern;
}

// One pass per type, in the order of the types.
// - A domain's labels are at most 127 (a longer name exceeds the 253 bytes kept anyway), so that
//   a long run of "a.a.a..." costs each start position a bounded scan, not the rest of the run;
//   a label runs to the next dot, so trying shorter labels cannot help and each is atomic.
// - The local part of an e-mail address runs to the "@" or not at all; when what follows fails,
//   every later start inside the same run fails the same way, so the search resumes after it.
const std::array<Pass, 8>& passes() {
  static const std::array<Pass, 8> all = {{
      {"domain", text::Regex::fixed(bounded(R"((?>[a-z0-9][a-z0-9\-]{0,62}\.){1,127}[a-z]{2,})", true))},
      {"ip", text::Regex::fixed(std::string(text::k_no_word_before) + R"((?:\d{1,3}\.){3}\d{1,3})" +
                                std::string(text::k_no_word_after))},
      {"url", text::Regex::fixed(bounded(R"re(https?://[^\s'"<>]+)re", false))},
      {"md5", text::Regex::fixed(bounded("[a-f0-9]{32}", true))},
      {"sha1", text::Regex::fixed(bounded("[a-f0-9]{40}", true))},
      {"sha256", text::Regex::fixed(bounded("[a-f0-9]{64}", true))},
      {"email",
       text::Regex::fixed("(?i)" + std::string(text::k_word_boundary) +
                          R"([A-Z0-9._%+-]++(*SKIP)@[A-Z0-9.-]+\.[A-Z]{2,})" + std::string(text::k_no_word_after))},
      {"cve", text::Regex::fixed(bounded(R"(CVE-\d{4}-\d{3,7})", true))},
  }};
  return all;
}

std::string to_upper_ascii(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper;
}

// Whether `host` (a domain name or an address) names a machine an indicator can point at: a
// public IPv4 address, an IPv6 address, or a registrable name not reserved for documentation.
bool is_indicator_host(std::string_view host, const ioc::PublicSuffixList& suffixes) {
  if (const auto address = ioc::parse_strict_ipv4(host)) {
    return ioc::is_public_ipv4(*address);
  }
  if (host.starts_with('[')) {
    return true;
  }
  return host.size() <= k_max_domain_bytes && suffixes.is_registrable(host) && !ioc::is_reserved_name(host);
}

// Whether `match` of `text` stands as an option of a Snort or Suricata rule that takes no value
// ("; http.host;", "( tls.sni;"): a keyword, whatever list its last label is on.
bool is_option_name(std::string_view text, const text::Match& match) {
  std::size_t before = match.start;
  while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) {
    --before;
  }
  std::size_t after = match.end;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) {
    ++after;
  }
  return before > 0 && (text[before - 1] == ';' || text[before - 1] == '(') && after < text.size() &&
         text[after] == ';';
}

// Whether `match` of `text`, found by the pass of `type`, is an indicator and not a look-alike.
bool is_indicator(std::string_view type, std::string_view text, const text::Match& match,
                  const ioc::PublicSuffixList& suffixes) {
  // A name glued to a defanged dot is a piece of a defanged one ("cdn.google" of
  // "cdn.google[.]com"), and a name before an "@" is an address's local part.
  const bool piece = ioc::defanged_dot_beside(text, match.start, match.end);
  if (type == "domain") {
    return !piece && !ioc::at_sign_follows(text, match.end) && !is_option_name(text, match) &&
           is_indicator_host(match.text, suffixes);
  }
  if (type == "ip") {
    const auto address = ioc::parse_strict_ipv4(match.text);
    return address && ioc::is_public_ipv4(*address);
  }
  if (type == "url") {
    if (ioc::holds_defang_mark(match.text)) {
      return false;
    }
    // A URL that does not parse is kept as written, as the article text keeps it.
    const auto url = net::parse_url(match.text);
    return !url || url->host.empty() || is_indicator_host(url->host, suffixes);
  }
  if (type == "email") {
    return !piece && is_indicator_host(match.text.substr(match.text.rfind('@') + 1), suffixes);
  }
  if (type == "md5" || type == "sha1" || type == "sha256") {
    return !ioc::is_placeholder_digest(match.text);
  }
  return true;
}

std::string stored_value(std::string_view type, std::string_view match) {
  if (type == "email") {
    return text::to_lower_ascii(match);
  }
  if (type == "cve") {
    return to_upper_ascii(match);
  }
  return std::string(match);
}

} // namespace

std::vector<RuleIoc> extract_rule_iocs(std::string_view rule, const ioc::PublicSuffixList& suffixes) {
  struct Found {
    std::size_t pass;
    std::string sort_key;
    RuleIoc ioc;
  };
  // The rule's own sources, authors and references are blanked out: what they name is where the
  // rule comes from, not what it detects. Line ends stay, so the patterns see the same lines.
  std::string scanned;
  std::string_view text = rule;
  if (const std::vector<ioc::TextSpan> spans = ioc::provenance_spans(rule); !spans.empty()) {
    scanned = rule;
    const auto not_line_end = [](char c) { return c != '\n'; };
    for (const ioc::TextSpan& span : spans) {
      std::replace_if(scanned.begin() + static_cast<std::ptrdiff_t>(span.start),
                      scanned.begin() + static_cast<std::ptrdiff_t>(span.end), not_line_end, ' ');
    }
    text = scanned;
  }
  std::vector<Found> found;
  for (std::size_t i = 0; i < passes().size(); ++i) {
    const Pass& pass = passes()[i];
    for (const text::Match& match : pass.pattern.find_all(text)) {
      if (!is_indicator(pass.type, text, match, suffixes)) {
        continue;
      }
      std::string value = stored_value(pass.type, match.text);
      found.push_back({i, text::to_lower(value), RuleIoc{pass.type, std::move(value)}});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.pass != b.pass ? a.pass < b.pass : a.sort_key < b.sort_key;
  });
  std::vector<RuleIoc> iocs;
  for (Found& f : found) {
    if (iocs.empty() || !(iocs.back() == f.ioc)) {
      iocs.push_back(std::move(f.ioc));
    }
  }
  return iocs;
}

namespace {

// The IOCs of every stored rule, inserted as the rules are read; the count of rows added, or the
// first error.
Result<std::uint64_t> insert_rule_iocs(db::Db& db, const ioc::PublicSuffixList& suffixes) {
  TRY_ASSIGN(db::Stmt rules, db.prepare(k_select_rules));
  TRY_ASSIGN(db::Stmt insert, db.prepare(k_insert_ioc));
  std::uint64_t added = 0;
  while (true) {
    TRY_ASSIGN(const bool has_row, rules.step());
    if (!has_row) {
      break;
    }
    // All five columns are read with their types, though only the item and the text are used.
    TRY(rules.get_int(0));
    TRY_ASSIGN(const std::int64_t item_id, rules.get_int(1));
    TRY(rules.get_text(2));
    TRY(rules.get_text(3));
    TRY_ASSIGN(const std::string content, rules.get_text(4));
    for (const RuleIoc& ioc : extract_rule_iocs(content, suffixes)) {
      insert.reset();
      TRY(insert.bind_all(item_id, ioc.type, ioc.value));
      TRY_ASSIGN(const int changed, insert.execute());
      added += changed > 0 ? 1 : 0;
    }
  }
  return added;
}

} // namespace

Result<std::uint64_t> extract_iocs_from_rules(db::Db& db, std::ostream& out) {
  TRY_ASSIGN(const ioc::PublicSuffixList* suffixes, ioc::PublicSuffixList::system());
  // The rules are read on the connection that writes their IOCs. A write that begins while that
  // read is under way cannot wait for another program's write (the engine refuses it at once:
  // the read would no longer see the latest rows), so the write lock is taken, and waited for,
  // first.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_immediate(db));
  Result<std::uint64_t> added = insert_rule_iocs(db, *suffixes);
  // The rows inserted before a failure of a rule or a statement stay; a failure of the disk or
  // the file stores none of them.
  if (!added && added.error().fault == Fault::storage) {
    return added;
  }
  TRY(tx.commit());
  if (added) {
    out << "[+] Extracted " << *added << " IOCs from rules\n";
  }
  return added;
}

} // namespace cti::rules
