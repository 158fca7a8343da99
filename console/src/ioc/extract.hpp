#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/db.hpp"
#include "ioc/provenance.hpp"

// Indicators found in article text (pages, PDF reports, posts).
namespace cti::ioc {

// One indicator of an article: its type name and its value as written.
struct FoundIoc {
  std::string_view type; // "ip", "md5", "sha1", "sha256" or "url"
  std::string value;

  bool operator==(const FoundIoc&) const = default;
  friend bool operator<(const FoundIoc& a, const FoundIoc& b) {
    return std::tie(a.type, a.value) < std::tie(b.type, b.value);
  }
};

// The article refang, of the marks the sentence splitter reads as defanged, as written (lower
// case), nothing else, and no trim: "[:]" and "[.]", then "hxxps://" and "hxxp://", then "(.)"
// and "(dot)", then "[dot]", then "{.}", each step on the text the steps before it left.
std::string refang_article(std::string_view text);

// The indicators that the published rules of a page give only as their own references.
class RuleReferences {
public:
  bool hold(const FoundIoc& ioc) const;

private:
  friend RuleReferences find_rule_references(std::string_view text, const std::vector<TextSpan>& rules);
  std::vector<FoundIoc> iocs_; // sorted
};

// The indicators found in `text` as find_article_iocs finds them that start in the references
// (provenance_spans) of the rules found at `rules` of it (sorted, none overlapping another), and
// nowhere else in `text`: a value the text also gives outside them, in its prose or in a "key:
// value" line outside the rules, stays an indicator. Read from the text the rule finders read,
// which keeps every line as drawn, they stay out of the indicators of the page's stored text,
// whose filters drop the short lines ("meta:", "references:") that tell a rule's references.
RuleReferences find_rule_references(std::string_view text, const std::vector<TextSpan>& rules);

// The indicators of `text` after the article refang, pass by pass (public IPv4 addresses,
// MD5, SHA-1 and SHA-256 digests but placeholders, URLs but those that are page furniture,
// still hold a defang mark or stand on a host reserved for documentation (is_reserved_name)),
// each pass left to right; none of `references`.
// Repeated values are kept: the table's unique key drops them.
std::vector<FoundIoc> find_article_iocs(std::string_view text, const RuleReferences& references = {});

// Stores the indicators of `text` for `item_id` one row at a time on `db` (which may be inside
// the caller's transaction), with `first_seen` as `first_seen_at`. Returns the number of insert
// attempts. A failed insert does not stop the others; the failures of the call are reported as
// one "[!] " line on `err`. An insert that the disk or the file refused (Fault::storage) ends the
// call with its error instead, as no later one could be stored.
Result<std::uint64_t> extract_and_store_iocs(db::Db& db, std::int64_t item_id, std::string_view text,
                                             std::string_view first_seen, std::ostream& err);

// The storing half of extract_and_store_iocs, for indicators found beforehand: a writer finds
// them before its transaction opens, so the transaction holds only the writes.
Result<std::uint64_t> store_article_iocs(db::Db& db, std::int64_t item_id, const std::vector<FoundIoc>& found,
                                         std::string_view first_seen, std::ostream& err);

// The address of `text` in strict dotted-decimal form (four numbers 0-255 of ASCII digits, no
// leading zeros), or nothing.
std::optional<std::uint32_t> parse_strict_ipv4(std::string_view text);

// False for addresses in the private, loopback, link-local, shared, documentation,
// benchmarking, multicast, reserved and "this network" ranges.
bool is_public_ipv4(std::uint32_t address);

// True for a digest that marks nothing: that of empty content (MD5, SHA-1 or SHA-256, which
// every empty file has), or one digit repeated ("000...0"), in any letter case.
bool is_placeholder_digest(std::string_view value);

// True when a URL with this host and path is page furniture or a reference link: a local host,
// a junk host or a subdomain of one, an empty or "/" path, an asset folder or an asset file.
bool is_junk_url(std::string_view host, std::string_view path);

} // namespace cti::ioc
