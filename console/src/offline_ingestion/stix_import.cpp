#include "offline_ingestion/stix_import.hpp"

#include <array>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "offline_ingestion/import_item.hpp"
#include "paths/paths.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "util/json_error.hpp"

namespace cti::offline_ingestion {

namespace {

using nlohmann::json;

constexpr std::string_view k_insert_tag = R"sql(INSERT OR IGNORE INTO tags(name, kind) VALUES (?1, ?2))sql";
constexpr std::string_view k_tag_id = R"sql(SELECT id FROM tags WHERE name = ?1)sql";
constexpr std::string_view k_link_tag = R"sql(INSERT OR IGNORE INTO item_tags(item_id, tag_id) VALUES (?1, ?2))sql";

struct PatternRule {
  std::string_view type;
  std::string_view pattern;
};

// In the hash rules `\"` is a plain double quote, so a key written "SHA-256" in double quotes
// after the point is accepted too.
constexpr std::array<PatternRule, 6> k_pattern_rules{{
    {"ip", R"(ipv4-addr:value\s*=\s*'([^']+)')"},
    {"domain", R"(domain-name:value\s*=\s*'([^']+)')"},
    {"url", R"(url:value\s*=\s*'([^']+)')"},
    {"sha256", R"(file:hashes(?:\.'SHA-256'|\.SHA-256|\.SHA256|\.sha256|\.\"SHA-256\")?\s*=\s*'([a-fA-F0-9]{64})')"},
    {"sha1", R"(file:hashes(?:\.'SHA-1'|\.SHA-1|\.SHA1|\.sha1|\.\"SHA-1\")?\s*=\s*'([a-fA-F0-9]{40})')"},
    {"md5", R"(file:hashes(?:\.'MD5'|\.MD5|\.md5|\.\"MD5\")?\s*=\s*'([a-fA-F0-9]{32})')"},
}};

struct TagPair {
  std::string kind;
  std::string name;
  auto operator<=>(const TagPair&) const = default;
};

// An IOC to insert; only those of indicator patterns count in the summary.
struct PendingIoc {
  std::string_view type;
  std::string value;
  bool counted;
};

// What the bundle's objects yield, in file order.
struct BundleYield {
  std::vector<TagPair> tags;
  std::vector<PendingIoc> iocs;
  std::uint64_t indicators = 0;
};

const std::string* string_member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

void examine_attack_pattern(const json& object, BundleYield& yield) {
  const auto refs = object.find("external_references");
  if (refs == object.end() || !refs->is_array()) {
    return;
  }
  for (const json& ref : *refs) {
    if (!ref.is_object()) {
      continue;
    }
    const std::string* source = string_member(ref, "source_name");
    const std::string* id = string_member(ref, "external_id");
    if (source && id && text::iequals_ascii(*source, "mitre-attack") && id->starts_with('T')) {
      yield.tags.push_back({"custom", *id});
    }
  }
}

// One element of `objects`: elements that are no object, or of a type not listed, yield nothing.
void examine_object(const json& object, BundleYield& yield) {
  if (!object.is_object()) {
    return;
  }
  const std::string* type = string_member(object, "type");
  if (!type) {
    return;
  }
  if (*type == "indicator") {
    ++yield.indicators;
    if (const std::string* pattern = string_member(object, "pattern")) {
      for (PatternIoc& ioc : pattern_iocs(*pattern)) {
        yield.iocs.push_back({ioc.type, std::move(ioc.value), true});
      }
    }
    return;
  }
  if (*type == "attack-pattern") {
    examine_attack_pattern(object, yield);
    return;
  }
  const std::string* name = string_member(object, "name");
  if (!name) {
    return;
  }
  if (*type == "malware") {
    yield.tags.push_back({"malware", trimmed(*name)});
  } else if (*type == "intrusion-set") {
    yield.tags.push_back({"actor", trimmed(*name)});
  } else if (*type == "tool") {
    yield.tags.push_back({"custom", "tool:" + trimmed(*name)});
  } else if (*type == "campaign") {
    yield.tags.push_back({"custom", "campaign:" + trimmed(*name)});
  } else if (*type == "vulnerability") {
    // The test looks at the name as written: a leading blank makes it a plain vulnerability.
    if (name->size() >= 4 && text::iequals_ascii(std::string_view(*name).substr(0, 4), "CVE-")) {
      yield.tags.push_back({"cve", trimmed(*name)});
      yield.iocs.push_back({"cve", trimmed(*name), false});
    } else {
      yield.tags.push_back({"custom", "vuln:" + trimmed(*name)});
    }
  }
}

Error parse_error(std::string cause) { return wrap("parse STIX JSON", Error{std::move(cause), {}}); }

struct Bundle {
  std::string label; // the id, or "bundle:" + the path text
  BundleYield yield;
};

// Parses the bundle document. The elements of the top-level `objects` array are examined as
// the parser completes them and then dropped, so a large bundle is never held as a whole tree.
Result<Bundle> read_bundle(const std::string& text, std::string_view path) {
  BundleYield yield;
  std::string member;          // the top-level member being parsed
  std::set<std::string> seen;  // top-level members met so far
  std::optional<std::string> repeated;
  const json::parser_callback_t on_event = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) {
      member = parsed.get<std::string>();
      if (!seen.insert(member).second && !repeated &&
          (member == "type" || member == "id" || member == "objects")) {
        repeated = member;
      }
      return true;
    }
    const bool element_done = event == json::parse_event_t::object_end || event == json::parse_event_t::array_end ||
                              event == json::parse_event_t::value;
    if (depth == 2 && member == "objects" && element_done) {
      examine_object(parsed, yield);
      return false;
    }
    return true;
  };

  json document;
  try {
    document = json::parse(text, on_event);
  } catch (const json::exception& error) {
    return tl::unexpected(parse_error(cti::json::error_text(error)));
  }
  if (repeated) {
    return tl::unexpected(parse_error(fmt::format("duplicate field `{}`", *repeated)));
  }
  if (!document.is_object()) {
    return tl::unexpected(parse_error("the bundle is not a JSON object"));
  }
  const auto type = document.find("type");
  if (type == document.end()) {
    return tl::unexpected(parse_error("missing field `type`"));
  }
  if (!type->is_string()) {
    return tl::unexpected(parse_error("invalid type: `type` must be a string"));
  }
  const auto id = document.find("id");
  if (id != document.end() && !id->is_string() && !id->is_null()) {
    return tl::unexpected(parse_error("invalid type: `id` must be a string or null"));
  }
  const auto objects = document.find("objects");
  if (objects != document.end() && !objects->is_array() && !objects->is_null()) {
    return tl::unexpected(parse_error("invalid type: `objects` must be an array or null"));
  }
  if (type->get_ref<const std::string&>() != "bundle") {
    return fail("Not a STIX bundle (type != bundle)");
  }
  const bool has_id = id != document.end() && id->is_string();
  return Bundle{has_id ? id->get<std::string>() : "bundle:" + std::string(path), std::move(yield)};
}

// Writes each distinct (kind, name) pair once, in the order first met; a name already stored
// keeps its kind. Returns the number of links added.
Result<std::uint64_t> write_tags(db::Db& db, std::int64_t item_id, const std::vector<TagPair>& pairs) {
  TRY_ASSIGN(db::Stmt insert_tag, db.prepare(k_insert_tag));
  TRY_ASSIGN(db::Stmt tag_id, db.prepare(k_tag_id));
  TRY_ASSIGN(db::Stmt link, db.prepare(k_link_tag));
  std::set<TagPair> written;
  std::uint64_t linked = 0;
  for (const TagPair& collected : pairs) {
    TagPair pair{trimmed(collected.kind), trimmed(collected.name)};
    if (pair.kind.empty() || pair.name.empty() || written.contains(pair)) {
      continue;
    }
    insert_tag.reset();
    TRY(insert_tag.bind_all(pair.name, pair.kind));
    TRY(insert_tag.execute());
    tag_id.reset();
    TRY(tag_id.bind_all(pair.name));
    TRY_ASSIGN(const bool found, tag_id.step());
    if (!found) {
      return fail(std::string(db::k_no_rows));
    }
    TRY_ASSIGN(const std::int64_t id, tag_id.get_int(0));
    link.reset();
    TRY(link.bind_all(item_id, id));
    TRY_ASSIGN(const int added, link.execute());
    linked += static_cast<std::uint64_t>(added);
    written.insert(std::move(pair));
  }
  return linked;
}

} // namespace

std::vector<PatternIoc> pattern_iocs(std::string_view pattern) {
  static const std::vector<text::Regex> rules = [] {
    std::vector<text::Regex> compiled;
    for (const PatternRule& rule : k_pattern_rules) {
      compiled.push_back(text::Regex::fixed(rule.pattern));
    }
    return compiled;
  }();
  std::vector<PatternIoc> found;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    text::MatchCursor cursor(rules[i], pattern);
    while (const text::Captures* match = cursor.next()) {
      found.push_back({k_pattern_rules[i].type, std::string(match->str(1))});
    }
  }
  return found;
}

Result<StixImportSummary> import_stix_bundle(db::Db& db, const std::filesystem::path& path, std::string_view source,
                                             std::string_view source_url, std::string_view timestamp) {
  // Opened before the file is read, so that every failure below leaves nothing, item included.
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_deferred(db));
  TRY_ASSIGN(const std::string text, read_import_text(path, "read STIX file: "));
  const std::string shown_path = paths::path_text(path);
  TRY_ASSIGN(Bundle bundle, read_bundle(text, shown_path));

  StixImportSummary summary;
  summary.indicators_seen = bundle.yield.indicators;
  const ImportItem item{
      .source = std::string(source),
      .source_url = std::string(source_url),
      .item_url = "stix://bundle/" + sanitize_import_label(bundle.label),
      .title = "STIX Import: " + import_file_name(path, "bundle.json"),
      .timestamp = std::string(timestamp),
      .content = fmt::format("Imported STIX bundle.\n\nbundle_id: {}\nfile: {}\n", bundle.label, shown_path),
  };
  TRY_ASSIGN(summary.item_id, insert_import_item(db, item));

  TRY_ASSIGN(IocInserter iocs, IocInserter::prepare(db, summary.item_id, std::string(timestamp)));
  for (const PendingIoc& ioc : bundle.yield.iocs) {
    TRY_ASSIGN(const bool added, iocs.insert(ioc.type, ioc.value));
    if (added && ioc.counted) {
      ++summary.iocs_inserted;
    }
  }
  TRY_ASSIGN(summary.tags_linked, write_tags(db, summary.item_id, bundle.yield.tags));
  TRY(tx.commit());
  return summary;
}

std::string stix_summary_line(const StixImportSummary& summary) {
  return fmt::format("[+] STIX import OK: item_id={} indicators_seen={} iocs_inserted={} tags_linked={}",
                     summary.item_id, summary.indicators_seen, summary.iocs_inserted, summary.tags_linked);
}

} // namespace cti::offline_ingestion
