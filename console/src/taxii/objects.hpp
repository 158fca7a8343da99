#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/time.hpp"

// The objects of the two collections, read from the database on every request.
namespace cti::taxii {

inline constexpr std::string_view k_public_collection = "corvane-public-iocs";
inline constexpr std::string_view k_osint_collection = "osint-taxii-iocs";

// The objects request's query: `limit` and `next`, each at most once.
struct ObjectsQuery {
  std::optional<std::uint32_t> limit;
  std::optional<std::string> next; // read and not used: every answer is one page
};

// Reads the query parameters (names compare exactly; other names are ignored). Fails with the
// reason for a repeated `limit` or `next`, or a `limit` that is not a decimal from 0 to
// 4294967295.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
std::optional<ObjectsQuery> read_objects_query(const QueryParams& params, std::string& reason);

// The row limit of a request: 1000 when none is given, at most 5000, and 0 counts as 1.
std::uint32_t row_limit(const std::optional<std::uint32_t>& limit);

// Writes one line to standard error; several requests may call it at once.
using ErrorLine = std::function<void(const std::string&)>;

// The envelope of collection `id` for the database at `db_path`: {"objects":[...],"more":false}.
// The public collection holds one indicator per distinct enriched IOC with more than two
// verdicts, the OSINT collection the pulled indicators; an unknown id, and any database
// failure, give the empty envelope.
std::string objects_envelope(const std::string& db_path, std::string_view id, std::uint32_t limit, time::TimePoint now,
                             const ErrorLine& error_line);

// The envelope without objects.
std::string empty_envelope();

// A stored raw object written again compactly with its members in key order; text that is not
// JSON, or is nested deeper than json::k_max_depth, gives {}.
std::string stix_raw_rows(std::string_view raw);

} // namespace cti::taxii
