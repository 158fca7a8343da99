#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

// STIX 2.1 indicators built from stored IOCs.
namespace cti::taxii {

// `t` as a STIX timestamp: "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, milliseconds).
std::string stix_timestamp(time::TimePoint t);

// A stored time text read as a time: RFC 3339 with any offset, or the database's own
// "YYYY-MM-DD HH:MM:SS" (UTC). None for anything else.
std::optional<time::TimePoint> read_stored_time(std::string_view text);

// The STIX pattern of an IOC of `type` with `value`, the value's backslashes doubled and its
// single quotes escaped; none for a type without a pattern.
std::optional<std::string> stix_pattern(std::string_view type, std::string_view value);

// The name-based (SHA-1, version 5) UUID of `name` in `name_space`, in lower-case hexadecimal
// with hyphens.
std::string uuid_v5(const std::array<unsigned char, 16>& name_space, std::string_view name);

// "indicator--" and the version-5 UUID of "<type>:<value>": the same IOC always has the same id.
std::string indicator_id(std::string_view type, std::string_view value);

// The indicator of one IOC as compact JSON with its members in key order, `created` and
// `modified` at `now`; none for a type without a pattern.
std::optional<std::string> ioc_to_stix_indicator(std::string_view type, std::string_view value,
                                                 time::TimePoint valid_from, time::TimePoint now);

// Appends the indicator of one IOC to `out`, with `created` (a STIX timestamp) as its creation and
// modification time; false, and nothing appended, for a type without a pattern.
bool append_stix_indicator(std::string& out, std::string_view type, std::string_view value, time::TimePoint valid_from,
                           std::string_view created);

// Appends `text` to `out` as a JSON string; ill-formed UTF-8 is replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

} // namespace cti::taxii
