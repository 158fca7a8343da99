#include "taxii/objects.hpp"

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "taxii/indicator.hpp"
#include "util/bounded_json.hpp"

namespace cti::taxii {

namespace {

// Every `iocs` row of each enriched IOC with more than two verdicts. The enrichment rows, one per
// IOC, are read outermost and in id order, so the rows of one IOC come together and a page can
// stop once it has its number of indicators.
constexpr std::string_view k_public_rows = R"sql(
SELECT i.type, i.value,
       COALESCE(i.first_seen_at, i.ingested_at, e.first_seen, e.enriched_at) AS seen_at
FROM ioc_enrichment e
CROSS JOIN iocs i
  ON i.value = e.ioc
 AND i.type = e.ioc_type
WHERE e.ioc_type IN ('domain','ip','url','md5','sha1','sha256','email','cve')
  AND e.vt_hits IS NOT NULL
  AND e.vt_hits > 2
ORDER BY e.id
)sql";

constexpr std::string_view k_osint_rows = R"sql(SELECT raw FROM stix_objects WHERE type = 'indicator' LIMIT ?1)sql";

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
constexpr std::string_view k_envelope_end = R"(],"more":false})";

std::string envelope_of(const std::vector<std::string>& objects) {
  std::size_t size = k_envelope_start.size() + k_envelope_end.size();
  for (const std::string& object : objects) {
    size += object.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out += k_envelope_start;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += objects[i];
  }
  out += k_envelope_end;
  return out;
}

struct Indicator {
  std::string type;
  std::string value;
  time::TimePoint valid_from;
};

// The public collection: the rows of one IOC fold into one indicator, valid from the earliest of
// their times (a time that cannot be read counts as `now`). Unreadable rows are left out, and a
// failure while stepping ends the list.
std::string public_envelope(db::Db& db, std::uint32_t limit, time::TimePoint now, const ErrorLine& error_line) {
  auto stmt = db.prepare(k_public_rows);
  if (!stmt) {
    error_line("[taxii] prepare failed err=" + stmt.error().message + " (table/columns?)");
    return empty_envelope();
  }
  std::vector<Indicator> indicators;
  for (bool first = true;; first = false) {
    const auto row = stmt->step();
    if (!row) {
      if (first) {
        error_line("[taxii] query_map failed err=" + row.error().message);
      }
      break;
    }
    if (!*row) {
      break;
    }
    auto type = stmt->get_text(0);
    auto value = stmt->get_text(1);
    auto seen_at = stmt->get_opt_text(2);
    if (!type || !value || !seen_at) {
      continue;
    }
    const std::optional<time::TimePoint> read = *seen_at ? read_stored_time(**seen_at) : std::nullopt;
    const time::TimePoint seen = read.value_or(now);
    if (!indicators.empty() && indicators.back().type == *type && indicators.back().value == *value) {
      indicators.back().valid_from = std::min(indicators.back().valid_from, seen);
      continue;
    }
    if (indicators.size() == limit) {
      break;
    }
    indicators.push_back({std::move(*type), std::move(*value), seen});
  }
  // Written straight into the envelope: a page holds up to 5000 indicators.
  const std::string created = stix_timestamp(now);
  std::string out;
  out.reserve(32 + indicators.size() * 360);
  out += k_envelope_start;
  bool first = true;
  for (const Indicator& indicator : indicators) {
    const std::size_t mark = out.size();
    if (!first) {
      out += ',';
    }
    if (append_stix_indicator(out, indicator.type, indicator.value, indicator.valid_from, created)) {
      first = false;
    } else {
      out.resize(mark);
    }
  }
  out += k_envelope_end;
  return out;
}

std::vector<std::string> osint_objects(db::Db& db, std::uint32_t limit) {
  auto stmt = db.prepare(k_osint_rows);
  if (!stmt || !stmt->bind(1, static_cast<std::int64_t>(limit))) {
    return {}; // no pull has created the table yet
  }
  std::vector<std::string> objects;
  while (true) {
    const auto row = stmt->step();
    if (!row || !*row) {
      break;
    }
    if (auto raw = stmt->get_text(0)) {
      objects.push_back(stix_raw_rows(*raw));
    }
  }
  return objects;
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

std::string empty_envelope() { return envelope_of({}); }

std::string stix_raw_rows(std::string_view raw) {
  const auto value = json::parse_bounded(raw);
  if (!value) {
    return "{}";
  }
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string objects_envelope(const std::string& db_path, std::string_view id, std::uint32_t limit, time::TimePoint now,
                             const ErrorLine& error_line) {
  // The connection is opened before the id is looked at, so a missing file is created.
  auto db = db::Db::open(db_path);
  if (!db) {
    return empty_envelope();
  }
  // Every request opens its own connection; reading through a memory map lets them share the
  // file's pages instead of copying them into each new connection's cache.
  (void)db->exec("PRAGMA mmap_size=268435456");
  if (id == k_public_collection) {
    return public_envelope(*db, limit, now, error_line);
  }
  if (id == k_osint_collection) {
    return envelope_of(osint_objects(*db, limit));
  }
  return empty_envelope();
}

} // namespace cti::taxii
