#include "taxii/objects.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "db/db.hpp"
#include "taxii/indicator.hpp"
#include "util/bounded_json.hpp"

namespace cti::taxii {

namespace {

// Every `iocs` row of each enriched IOC with more than two verdicts, from the enrichment row after
// ?1 on. The enrichment rows, one per IOC, are read outermost and in id order, so the rows of one
// IOC come together, a page can stop once it has its number of indicators, and the next page
// starts after the last enrichment row served.
constexpr std::string_view k_public_rows = R"sql(
SELECT i.type, i.value,
       COALESCE(i.first_seen_at, i.ingested_at, e.first_seen, e.enriched_at) AS seen_at,
       e.id
FROM ioc_enrichment e
CROSS JOIN iocs i
  ON i.value = e.ioc
 AND i.type = e.ioc_type
WHERE e.id > ?1
  AND e.ioc_type IN ('domain','ip','url','md5','sha1','sha256','email','cve')
  AND e.vt_hits IS NOT NULL
  AND e.vt_hits > 2
ORDER BY e.id
)sql";

// The pulled indicators from the row after ?1 on, in row order; each raw text is read apart, once
// its size is known (a value's type is told without reading it).
constexpr std::string_view k_osint_rows = R"sql(
SELECT rowid FROM stix_objects WHERE type = 'indicator' AND rowid > ?1 AND typeof(raw) = 'text' ORDER BY rowid
)sql";

// The first letter of a `next` value names its collection; the row it stands after follows in
// decimal.
constexpr char k_public_tag = 'p';
constexpr char k_osint_tag = 'o';

constexpr std::uint32_t k_default_limit = 1000;
constexpr std::uint32_t k_max_limit = 5000;

// A decimal from 0 to 4294967295, or the reason it is not one.
std::optional<std::uint32_t> read_limit(std::string_view text, std::string& reason) {
  if (text.empty()) {
    reason = "cannot parse integer from empty string";
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      reason = "invalid digit found in string";
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFULL) {
      reason = "number too large to fit in target type";
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

constexpr std::string_view k_envelope_start = R"({"objects":[)";
constexpr std::string_view k_last_page_end = R"(],"more":false})";
// The longest end a page can have, for the bytes it must leave room for.
constexpr std::size_t k_longest_end = std::string_view(R"(],"more":true,"next":"p-9223372036854775808"})").size();

// A page being written: objects in row order up to its bounds, then its end. What it holds is
// asked of its room before it grows.
class PageWriter {
public:
  enum class Added { added, left_out, full };
  enum class Fit { room, full, left };

  // `expected_size`: the bytes to take for the page at once.
  PageWriter(const PageBounds& bounds, char tag, std::size_t expected_size, PageRoom& room)
      : bounds_(bounds), tag_(tag), room_(room) {
    out_.reserve(std::min(bounds.bytes + k_longest_end, expected_size));
    out_ += k_envelope_start;
  }

  // Whether the page has room for another object by count.
  bool below_limit() const { return served_ < bounds_.limit; }

  // Whether an object whose text is `text` bytes (0 when not known before it is written) may be
  // written next, writing it holding `work` bytes besides the page: by the page's bytes, which
  // its first object may pass, and by the memory the page may hold. A page with an object that
  // is refused that memory is full; one without waits for it, unless `left` says its client has
  // gone. With room, the page's text has the capacity for the object, so that it is not copied
  // as it grows.
  Fit fit(std::size_t text, std::size_t work, const std::stop_token& left) {
    if (served_ > 0 && out_.size() + 1 + text + k_longest_end > bounds_.bytes) {
      return Fit::full;
    }
    const std::size_t need = out_.size() + k_longest_end + work;
    if (!room_.hold(need) && (served_ > 0 || !room_.wait_to_hold(need, left))) {
      return served_ > 0 ? Fit::full : Fit::left;
    }
    if (out_.capacity() < out_.size() + 1 + text + k_longest_end) {
      out_.reserve(out_.size() + 1 + text + k_longest_end);
    }
    return Fit::room;
  }

  // Appends the object of `row` that `write(out)` appends to `out`, or leaves it out when `write`
  // appends nothing and says false. Full, and nothing appended, when the object would take the
  // page past its bytes, which its first object never does.
  template <class Write> Added add(std::int64_t row, const Write& write) {
    const std::size_t mark = out_.size();
    if (served_ > 0) {
      out_ += ',';
    }
    if (!write(out_)) {
      out_.resize(mark);
      last_row_ = row;
      return Added::left_out;
    }
    if (served_ > 0 && out_.size() + k_longest_end > bounds_.bytes) {
      out_.resize(mark);
      return Added::full;
    }
    ++served_;
    last_row_ = row;
    return Added::added;
  }

  // The envelope: the last page, or one after which the page of the rows after the last one
  // added (or left out) follows.
  std::string finish(bool more) && {
    if (more) {
      fmt::format_to(std::back_inserter(out_), R"(],"more":true,"next":"{}{}"}})", tag_, last_row_);
    } else {
      out_ += k_last_page_end;
    }
    return std::move(out_);
  }

private:
  PageBounds bounds_;
  char tag_;
  PageRoom& room_;
  std::string out_;
  std::uint32_t served_ = 0;
  std::int64_t last_row_ = 0;
};

// `raw` as stix_raw_rows writes it, appended to `out` without parsing it into a document, which
// for an object of many small members takes ten times its size and more.
void append_raw_object(std::string_view raw, std::string& out) {
  if (!json::append_compact(raw, out)) {
    out += "{}";
  }
}

std::string read_failure(std::string_view id, const Error& error) {
  return fmt::format("[taxii] objects page of collection {} failed: {}", id, error.message);
}

struct Indicator {
  std::string type;
  std::string value;
  time::TimePoint valid_from;
  std::int64_t row = 0; // of its enrichment
};

// The public collection: the rows of one IOC fold into one indicator, valid from the earliest of
// their times (a time that cannot be read counts as `now`). Unreadable rows are left out.
Result<std::optional<std::string>> public_envelope(db::Db& db, const PageBounds& bounds, PageStart start,
                                                   time::TimePoint now, const ErrorLine& error_line,
                                                   const std::stop_token& left, PageRoom& room) {
  auto stmt = db.prepare(k_public_rows);
  if (!stmt) {
    error_line("[taxii] prepare failed err=" + stmt.error().message + " (table/columns?)");
    return empty_envelope();
  }
  if (const auto bound = stmt->bind(1, start.after); !bound) {
    error_line("[taxii] query_map failed err=" + bound.error().message);
    return empty_envelope();
  }
  const std::string created = stix_timestamp(now);
  PageWriter page(bounds, k_public_tag, 64 + std::size_t{bounds.limit} * 360, room);
  // The IOC whose rows are being read; written once its last row has been.
  std::optional<Indicator> pending;
  // Added, or full; none once the client has gone.
  const auto write_pending = [&]() -> std::optional<PageWriter::Added> {
    // An indicator is its value, escaped in its pattern, and some 300 bytes besides.
    switch (page.fit(0, k_object_copies * (pending->value.size() + 400), left)) {
    case PageWriter::Fit::left:
      return std::nullopt;
    case PageWriter::Fit::full:
      return PageWriter::Added::full;
    case PageWriter::Fit::room:
      break;
    }
    return page.add(pending->row, [&](std::string& out) {
      return append_stix_indicator(out, pending->type, pending->value, pending->valid_from, created);
    });
  };
  bool more = false;
  for (bool first = true;; first = false) {
    if (left.stop_requested()) {
      return std::nullopt;
    }
    const auto row = stmt->step();
    if (!row) {
      return fail(first ? "[taxii] query_map failed err=" + row.error().message
                        : read_failure(k_public_collection, row.error()));
    }
    if (!*row) {
      break;
    }
    auto type = stmt->get_text(0);
    auto value = stmt->get_text(1);
    auto seen_at = stmt->get_opt_text(2);
    auto row_id = stmt->get_int(3);
    if (!type || !value || !seen_at || !row_id) {
      continue;
    }
    const std::optional<time::TimePoint> read = *seen_at ? read_stored_time(**seen_at) : std::nullopt;
    const time::TimePoint seen = read.value_or(now);
    if (pending && pending->row == *row_id) {
      pending->valid_from = std::min(pending->valid_from, seen);
      continue;
    }
    if (pending) {
      const auto added = write_pending();
      if (!added) {
        return std::nullopt;
      }
      if (*added == PageWriter::Added::full) {
        pending.reset();
        more = true;
        break;
      }
    }
    if (!page.below_limit()) {
      pending.reset();
      more = true;
      break;
    }
    pending = Indicator{std::move(*type), std::move(*value), seen, *row_id};
  }
  if (pending) {
    const auto added = write_pending();
    if (!added) {
      return std::nullopt;
    }
    more = more || *added == PageWriter::Added::full;
  }
  return std::move(page).finish(more);
}

// The OSINT collection; rows whose raw text is not text are left out.
Result<std::optional<std::string>> osint_envelope(db::Db& db, const PageBounds& bounds, PageStart start,
                                                  const std::stop_token& left, PageRoom& room) {
  auto stmt = db.prepare(k_osint_rows);
  if (!stmt || !stmt->bind(1, start.after)) {
    return empty_envelope(); // no pull has created the table yet
  }
  // Each object's size is known before it is read, so that the page makes room for it first.
  db::ValueReader raws(db, "stix_objects", "raw");
  // The pulled objects' sizes are unknown: the page takes its bytes at once, of which only what it
  // writes is ever touched, rather than grow by copies that would hold it about twice over.
  PageWriter page(bounds, k_osint_tag, bounds.bytes + k_longest_end, room);
  while (true) {
    if (left.stop_requested()) {
      return std::nullopt;
    }
    const auto row = stmt->step();
    if (!row) {
      return fail(read_failure(k_osint_collection, row.error()));
    }
    if (!*row) {
      return std::move(page).finish(false);
    }
    const auto row_id = stmt->get_int(0);
    if (!row_id) {
      continue;
    }
    if (!page.below_limit()) {
      return std::move(page).finish(true);
    }
    // The row's value is text: a failure to read it is one of the database, as a step's would be.
    const auto size = raws.open(*row_id);
    if (!size) {
      return fail(read_failure(k_osint_collection, size.error()));
    }
    switch (page.fit(*size, k_object_copies * *size, left)) {
    case PageWriter::Fit::left:
      return std::nullopt;
    case PageWriter::Fit::full:
      return std::move(page).finish(true);
    case PageWriter::Fit::room:
      break;
    }
    const auto raw = std::make_unique_for_overwrite<char[]>(*size);
    if (const auto read = raws.read(std::span(raw.get(), *size)); !read) {
      return fail(read_failure(k_osint_collection, read.error()));
    }
    if (page.add(*row_id, [&](std::string& out) {
          append_raw_object(std::string_view(raw.get(), *size), out);
          return true;
        }) == PageWriter::Added::full) {
      return std::move(page).finish(true);
    }
  }
}

} // namespace

std::optional<ObjectsQuery> read_objects_query(const QueryParams& params, std::string& reason) {
  ObjectsQuery query;
  bool seen_limit = false;
  for (const auto& [name, value] : params) {
    if (name == "limit") {
      if (seen_limit) {
        reason = "duplicate field `limit`";
        return std::nullopt;
      }
      seen_limit = true;
      query.limit = read_limit(value, reason);
      if (!query.limit) {
        return std::nullopt;
      }
    } else if (name == "next") {
      if (query.next) {
        reason = "duplicate field `next`";
        return std::nullopt;
      }
      query.next = value;
    }
  }
  return query;
}

std::uint32_t row_limit(const std::optional<std::uint32_t>& limit) {
  if (!limit) {
    return k_default_limit;
  }
  return std::clamp<std::uint32_t>(*limit, 1, k_max_limit);
}

std::optional<PageStart> read_next(std::string_view id, std::string_view next) {
  const char tag = id == k_public_collection ? k_public_tag : id == k_osint_collection ? k_osint_tag : '\0';
  if (tag == '\0' || next.size() < 2 || next.front() != tag) {
    return std::nullopt;
  }
  const std::string_view digits = next.substr(1);
  std::int64_t after = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), after);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '-' || digits.front() == '+') {
    return std::nullopt;
  }
  return PageStart{after};
}

std::string empty_envelope() { return std::string(k_envelope_start) + std::string(k_last_page_end); }

std::string stix_raw_rows(std::string_view raw) {
  std::string object;
  append_raw_object(raw, object);
  return object;
}

Result<std::optional<std::string>> objects_envelope(const std::string& db_path, std::string_view id,
                                                    const PageBounds& bounds, PageStart start, time::TimePoint now,
                                                    const ErrorLine& error_line, const std::stop_token& left,
                                                    PageRoom& room) {
  // The connection is opened before the id is looked at, so a missing file is created.
  auto db = db::Db::open(db_path);
  if (!db) {
    return empty_envelope();
  }
  // Every request opens its own connection; reading through a memory map lets them share the
  // file's pages instead of copying them into each new connection's cache.
  (void)db->exec("PRAGMA mmap_size=268435456");
  if (id == k_public_collection) {
    return public_envelope(*db, bounds, start, now, error_line, left, room);
  }
  if (id == k_osint_collection) {
    return osint_envelope(*db, bounds, start, left, room);
  }
  return empty_envelope();
}

} // namespace cti::taxii
