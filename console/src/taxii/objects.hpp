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
  std::optional<std::string> next; // where the page starts, as the page before gave it
};

// Reads the query parameters (names compare exactly; other names are ignored). Fails with the
// reason for a repeated `limit` or `next`, or a `limit` that is not a decimal from 0 to
// 4294967295.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
std::optional<ObjectsQuery> read_objects_query(const QueryParams& params, std::string& reason);

// The row limit of a request: 1000 when none is given, at most 5000, and 0 counts as 1.
std::uint32_t row_limit(const std::optional<std::uint32_t>& limit);

// The position of a page in its collection: the objects after the row `after` in row order
// (enrichment rows for the public collection, stored objects for the OSINT one); 0 for the first
// page.
struct PageStart {
  std::int64_t after = 0;
};

// The position that `next`, as the envelope of a page of collection `id` gave it, stands for;
// none for a text this server does not give for that collection.
std::optional<PageStart> read_next(std::string_view id, std::string_view next);

// Writes one line to standard error; several requests may call it at once.
using ErrorLine = std::function<void(const std::string&)>;

// The envelope of the page of collection `id` from `start` for the database at `db_path`:
// {"objects":[...],"more":false}, or, when objects remain after its `limit`,
// {"objects":[...],"more":true,"next":"..."} with the `next` of the page that follows. Objects come
// in row order, so a client following `next` gets each once, also while rows are added. The
// public collection holds one indicator per distinct enriched IOC with more than two verdicts,
// the OSINT collection the pulled indicators; an unknown id, and any database failure, give the
// empty envelope.
std::string objects_envelope(const std::string& db_path, std::string_view id, std::uint32_t limit, PageStart start,
                             time::TimePoint now, const ErrorLine& error_line);

// The envelope without objects.
std::string empty_envelope();

// A stored raw object written again compactly with its members in key order; text that is not
// JSON, or is nested deeper than json::k_max_depth, gives {}.
std::string stix_raw_rows(std::string_view raw);

} // namespace cti::taxii
