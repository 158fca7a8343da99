#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ioc/enriched_exports.hpp"
#include "text/unicode.hpp"
#include "util/file.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace cti::ioc {

namespace {

// Read from the enrichment rows, which grow by one lookup at a time, into the IOC rows of each
// value: read from the IOC rows, the export would pass over every one of them while few are
// enriched.
constexpr std::string_view k_select_malicious = R"sql(SELECT i.value, i.type, e.vt_hits, e.vt_score,
       COALESCE(e.first_seen, i.first_seen_at) AS first_seen, e.last_seen
  FROM ioc_enrichment e
 CROSS JOIN iocs i ON e.ioc = i.value AND e.ioc_type = i.type
 WHERE e.vt_hits > 2
 ORDER BY i.id DESC
 LIMIT 70)sql";

// Members keep the order they are written in.
using Json = nlohmann::ordered_json;

struct MaliciousIoc {
  std::string value;
  std::string type;
  std::int32_t vt_hits = 0;
  std::optional<std::int32_t> vt_score;
  std::optional<std::string> first_seen;
};

Result<std::vector<MaliciousIoc>> read_malicious(db::Db& db) {
  TRY_ASSIGN(db::Stmt select, db.prepare(k_select_malicious));
  std::vector<MaliciousIoc> rows;
  while (true) {
    TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) {
      return rows;
    }
    MaliciousIoc row;
    TRY_ASSIGN(row.value, select.get_text(0));
    TRY_ASSIGN(row.type, select.get_text(1));
    TRY_ASSIGN(const auto hits, detail::get_opt_i32(select, 2));
    row.vt_hits = hits.value_or(0); // never NULL here: the query keeps more than 2 hits
    TRY_ASSIGN(row.vt_score, detail::get_opt_i32(select, 3));
    TRY_ASSIGN(row.first_seen, select.get_opt_text(4));
    TRY(select.get_opt_text(5)); // the last-seen time is read but not exported
    rows.push_back(std::move(row));
  }
}

// STIX wants UTC with "Z", to the millisecond.
std::string stix_timestamp(time::TimePoint t) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::milliseconds>(t));
}

// The stored first-seen text as a STIX timestamp; none when the text is no time. Stored times
// come as RFC 3339 text, SQLite's "YYYY-MM-DD HH:MM:SS" (UTC) or a service's own "... UTC" form.
std::optional<std::string> stix_first_seen(const std::optional<std::string>& stored) {
  if (!stored) {
    return std::nullopt;
  }
  auto parsed = time::parse_datetime(*stored);
  if (!parsed) {
    parsed = time::parse_rfc3339_relaxed(*stored);
  }
  return parsed ? std::optional<std::string>(stix_timestamp(*parsed)) : std::nullopt;
}

Result<Json> indicator(const MaliciousIoc& ioc, const std::string& pattern) {
  TRY_ASSIGN(const std::string id, uuid::random_v4());
  const std::string timestamp = stix_timestamp(time::now());
  Json labels = Json::array();
  for (const std::string_view label : stix_labels(ioc.type)) {
    labels.push_back(label);
  }
  // Members in the byte order of their names; STIX has no null, so a first-seen time that is
  // unknown, or stored as text that is no time, leaves its member out.
  Json object = Json::object();
  object["confidence"] = stix_confidence(ioc.vt_hits);
  object["created"] = timestamp;
  object["description"] = enrichment_summary(ioc.vt_score, ioc.vt_hits);
  if (const auto first_seen = stix_first_seen(ioc.first_seen)) {
    object["first_seen"] = *first_seen;
  }
  object["id"] = "indicator--" + id;
  object["labels"] = std::move(labels);
  object["modified"] = timestamp;
  object["name"] = fmt::format("IOC {}: {}", ioc.type, ioc.value);
  object["pattern"] = pattern;
  object["pattern_type"] = "stix";
  object["spec_version"] = "2.1";
  object["type"] = "indicator";
  object["valid_from"] = timestamp;
  return object;
}

Result<void> write_text(const std::filesystem::path& path, std::string_view text) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return tl::unexpected(Error{fmt::format("cannot create folder {}", path.parent_path().string()), {ec.message()}});
    }
  }
  const auto failed = context(fmt::format("cannot write {}", path.string()));
  TRY_ASSIGN(file::OutFile file, file::OutFile::create(path).map_error(failed));
  TRY(file.write(text).map_error(failed));
  return file.commit().map_error(failed);
}

} // namespace

std::string stix_quote(std::string_view value) {
  std::string quoted;
  quoted.reserve(value.size());
  for (const char c : value) {
    if (c == '\\' || c == '\'') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted;
}

std::string enrichment_summary(std::optional<std::int32_t> vt_score, std::optional<std::int32_t> vt_hits) {
  std::string summary;
  if (vt_score) {
    summary = fmt::format("VT score: {}", *vt_score);
  }
  if (vt_hits) {
    summary += fmt::format("{}VT hits: {}", summary.empty() ? "" : " | ", *vt_hits);
  }
  return summary;
}

int stix_confidence(std::int32_t vt_hits) {
  if (vt_hits > 19) {
    return 100;
  }
  if (vt_hits > 9) {
    return 80;
  }
  if (vt_hits > 4) {
    return 60;
  }
  return 30;
}

std::optional<std::string> stix_pattern(std::string_view type, std::string_view value) {
  const auto quoted = [&](std::string_view object) { return fmt::format("[{} = '{}']", object, stix_quote(value)); };
  const auto digest = [&](std::string_view hash) {
    return fmt::format("[file:hashes.'{}' = '{}']", hash, text::to_lower(value));
  };
  if (type == "ip") {
    return quoted(value.find(':') == std::string_view::npos ? "ipv4-addr:value" : "ipv6-addr:value");
  }
  if (type == "domain") {
    return quoted("domain-name:value");
  }
  if (type == "url") {
    return quoted("url:value");
  }
  if (type == "email") {
    return quoted("email-addr:value");
  }
  if (type == "cve") {
    return quoted("vulnerability:name");
  }
  if (type == "md5") {
    return digest("MD5");
  }
  if (type == "sha1") {
    return digest("SHA-1");
  }
  if (type == "sha256") {
    return digest("SHA-256");
  }
  return std::nullopt;
}

std::vector<std::string_view> stix_labels(std::string_view type) {
  if (type == "ip") {
    return {"malicious-activity"};
  }
  if (type == "domain" || type == "url") {
    return {"malicious-activity", "c2"};
  }
  if (type == "md5" || type == "sha1" || type == "sha256") {
    return {"malware"};
  }
  if (type == "email") {
    return {"phishing"};
  }
  if (type == "cve") {
    return {"vulnerability"};
  }
  return {};
}

Result<void> export_stix_bundle(db::Db& db, const std::string& out_path, std::ostream& out) {
  TRY_ASSIGN(const std::vector<MaliciousIoc> rows, read_malicious(db));
  Json objects = Json::array();
  for (const MaliciousIoc& row : rows) {
    if (const auto pattern = stix_pattern(row.type, row.value)) {
      TRY_ASSIGN(Json object, indicator(row, *pattern));
      objects.push_back(std::move(object));
    }
  }
  TRY_ASSIGN(const std::string bundle_id, uuid::random_v4());
  Json bundle = Json::object();
  bundle["type"] = "bundle";
  bundle["id"] = "bundle--" + bundle_id;
  bundle["objects"] = std::move(objects);
  // Stored text that is not UTF-8 cannot go into JSON as it is; such bytes become U+FFFD.
  const std::string text = bundle.dump(2, ' ', false, Json::error_handler_t::replace);
  TRY(write_text(out_path, text));
  out << "[+] Exported STIX 2.1 bundle: " << out_path << '\n';
  return {};
}

namespace detail {

Result<std::optional<std::int32_t>> get_opt_i32(const db::Stmt& row, int index) {
  TRY_ASSIGN(const std::optional<std::int64_t> value, row.get_opt_int(index));
  if (value &&
      (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())) {
    return fail(fmt::format("integer value {} of column {} is out of range for a 32-bit integer", *value, index));
  }
  if (!value) {
    return std::optional<std::int32_t>{};
  }
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*value));
}

} // namespace detail

} // namespace cti::ioc
