#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Indicator values typed or imported by the analyst: refanging and classification.
namespace cti::ioc {

// The IOC type names stored in `iocs.type` and `ioc_enrichment.ioc_type`.
inline constexpr std::array<std::string_view, 8> k_ioc_types = {"ip",   "domain", "url",   "md5",
                                                                "sha1", "sha256", "email", "cve"};

// True when `name` is one of k_ioc_types (exact, lower case).
bool is_ioc_type(std::string_view name);

// A refanged value and its type name.
struct ParsedIoc {
  std::string value;
  std::string type;

  bool operator==(const ParsedIoc&) const = default;
};

// `text` trimmed of Unicode white space, with the defanged notations ("[.]", "hxxp", "[at]", ...)
// restored by fourteen case-sensitive replacements applied in a fixed order.
std::string refang(std::string_view text);

// One line as an IOC: an explicit "value,type" pair, else the refanged line classified by
// pattern (ip, url, email, cve, domain, then a digest type by length). Nothing for a blank
// line, a "#" comment or an unrecognised value.
std::optional<ParsedIoc> classify_ioc_line(std::string_view line);

// classify_ioc_line for every line of `text`, keeping the accepted ones in order.
std::vector<ParsedIoc> parse_ioc_lines(std::string_view text);

} // namespace cti::ioc
