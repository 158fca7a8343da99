#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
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

// The most bytes of a page's body, unless its one object is larger: a page of the largest pulled
// objects stays a few times a socket's worth of memory, and a client pages on with `next`.
inline constexpr std::size_t k_page_bytes = std::size_t{16} << 20;

// What a page holds at most: `limit` objects, and `bytes` of body unless its first object alone
// is larger.
struct PageBounds {
  std::uint32_t limit = 0;
  std::size_t bytes = k_page_bytes;
};

// The memory a page being built may hold: its text so far and what writing its next object takes.
// Asked before the page grows past what it holds already.
class PageRoom {
public:
  virtual ~PageRoom() = default;
  // Whether the page may hold `bytes` in all from now on: true when it may already, or room has
  // been made; false when there is none now.
  virtual bool hold(std::size_t bytes) = 0;
  // The same for a page that holds no object yet, waiting until there is room; false once `left`
  // says its client has gone.
  virtual bool wait_to_hold(std::size_t bytes, const std::stop_token& left) = 0;
};

// Room without bound, for pages read outside a server.
class UnboundedRoom final : public PageRoom {
public:
  bool hold(std::size_t) override { return true; }
  bool wait_to_hold(std::size_t, const std::stop_token&) override { return true; }
};

// What writing an object into a page holds, in times the object's stored size: its stored text,
// its text in the page, and the writer's copies of its longest string while it is read, and of
// its members while they are put in order.
inline constexpr std::size_t k_object_copies = 4;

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
// {"objects":[...],"more":false}, or, when objects remain after the page's bounds,
// {"objects":[...],"more":true,"next":"..."} with the `next` of the page that follows. Objects come
// in row order, so a client following `next` gets each once, also while rows are added or
// updated. The public collection holds one indicator per distinct enriched IOC with more than two
// verdicts, the OSINT collection the pulled indicators. An unknown id, a database that cannot be
// opened and a collection whose tables are missing give the empty envelope; a failure while the
// rows are read fails, with the line that tells it on standard error as its message, since a
// page cut short would tell the client the collection ends there. The page asks `room` before
// it holds more than it has (its text and, while an object is written, k_object_copies times
// that object's size): past its first object, a page refused room ends there, with the `next`
// of the rest; for its first object it waits. None once `left` says the client has gone, looked
// at before each row and while the page waits for room.
Result<std::optional<std::string>> objects_envelope(const std::string& db_path, std::string_view id,
                                                    const PageBounds& bounds, PageStart start, time::TimePoint now,
                                                    const ErrorLine& error_line, const std::stop_token& left,
                                                    PageRoom& room);

// The envelope without objects.
std::string empty_envelope();

// A stored raw object written again compactly with its members in key order; text that is not
// JSON, or is nested deeper than json::k_max_depth, gives {}.
std::string stix_raw_rows(std::string_view raw);

} // namespace cti::taxii
