#include "offline_ingestion/stix_import.hpp"

#include <array>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "offline_ingestion/bundle_reader.hpp"
#include "offline_ingestion/import_item.hpp"
#include "paths/paths.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "util/file.hpp"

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
  // NOLINTNEXTLINE(modernize-use-nullptr): the check misreads the defaulted comparison
  auto operator<=>(const TagPair&) const = default;
};

// An IOC or tag met before the bundle's item is stored, written once it is.
struct HeldIoc {
  std::string_view type;
  std::string value;
  bool counted; // only those of indicator patterns count in the summary
};

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

// Where the tags and IOCs of the bundle's objects go. Until the bundle's id is known, and with
// it the item, they are held; from then on each is written as it comes.
class ImportWriter {
public:
  ImportWriter(db::Db& db, ImportItem item, std::string shown_path)
      : db_(db), item_(std::move(item)), shown_path_(std::move(shown_path)) {}

  bool started() const { return iocs_.has_value(); }

  // Stores the item of the bundle labelled `label` (its id, or "bundle:" + the path text), then
  // what was held.
  Result<void> start(const std::string& label) {
    item_.item_url = "stix://bundle/" + sanitize_import_label(label);
    item_.content = fmt::format("Imported STIX bundle.\n\nbundle_id: {}\nfile: {}\n", label, shown_path_);
    TRY_ASSIGN(summary.item_id, insert_import_item(db_, item_));
    TRY_ASSIGN(IocInserter iocs, IocInserter::prepare(db_, summary.item_id, item_.timestamp));
    iocs_.emplace(std::move(iocs));
    TRY_ASSIGN(insert_tag_, db_.prepare(k_insert_tag));
    TRY_ASSIGN(tag_id_, db_.prepare(k_tag_id));
    TRY_ASSIGN(link_, db_.prepare(k_link_tag));
    for (HeldIoc& ioc : std::exchange(held_iocs_, {})) {
      TRY(add_ioc(ioc.type, std::move(ioc.value), ioc.counted));
    }
    for (TagPair& pair : std::exchange(held_tags_, {})) {
      TRY(add_tag(std::move(pair.kind), std::move(pair.name)));
    }
    return {};
  }

  Result<void> add_ioc(std::string_view type, std::string value, bool counted) {
    if (!started()) {
      held_iocs_.push_back({type, std::move(value), counted});
      return {};
    }
    TRY_ASSIGN(const bool added, iocs_->insert(type, value));
    if (added && counted) {
      ++summary.iocs_inserted;
    }
    return {};
  }

  // Writes each distinct (kind, name) pair once, trimmed, in the order first met; a name already
  // stored keeps its kind.
  Result<void> add_tag(std::string kind, std::string name) {
    if (!started()) {
      held_tags_.push_back({std::move(kind), std::move(name)});
      return {};
    }
    TagPair pair{trimmed(kind), trimmed(name)};
    if (pair.kind.empty() || pair.name.empty() || written_.contains(pair)) {
      return {};
    }
    insert_tag_.reset();
    TRY(insert_tag_.bind_all(pair.name, pair.kind));
    TRY(insert_tag_.execute());
    tag_id_.reset();
    TRY(tag_id_.bind_all(pair.name));
    TRY_ASSIGN(const bool found, tag_id_.step());
    if (!found) {
      return fail(std::string(db::k_no_rows));
    }
    TRY_ASSIGN(const std::int64_t id, tag_id_.get_int(0));
    link_.reset();
    TRY(link_.bind_all(summary.item_id, id));
    TRY_ASSIGN(const int added, link_.execute());
    summary.tags_linked += static_cast<std::uint64_t>(added);
    written_.insert(std::move(pair));
    return {};
  }

  StixImportSummary summary;

private:
  db::Db& db_;
  ImportItem item_;
  std::string shown_path_;
  std::optional<IocInserter> iocs_;
  db::Stmt insert_tag_;
  db::Stmt tag_id_;
  db::Stmt link_;
  std::set<TagPair> written_;
  std::vector<HeldIoc> held_iocs_;
  std::vector<TagPair> held_tags_;
};

const std::string* string_member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

Result<void> examine_attack_pattern(const json& object, ImportWriter& writer) {
  const auto refs = object.find("external_references");
  if (refs == object.end() || !refs->is_array()) {
    return {};
  }
  for (const json& ref : *refs) {
    if (!ref.is_object()) {
      continue;
    }
    const std::string* source = string_member(ref, "source_name");
    const std::string* id = string_member(ref, "external_id");
    if (source && id && text::iequals_ascii(*source, "mitre-attack") && id->starts_with('T')) {
      TRY(writer.add_tag("custom", *id));
    }
  }
  return {};
}

// One element of `objects`: elements that are no object, or of a type not listed, yield nothing.
Result<void> examine_object(const json& object, ImportWriter& writer) {
  if (!object.is_object()) {
    return {};
  }
  const std::string* type = string_member(object, "type");
  if (!type) {
    return {};
  }
  if (*type == "indicator") {
    ++writer.summary.indicators_seen;
    if (const std::string* pattern = string_member(object, "pattern")) {
      for (PatternIoc& ioc : pattern_iocs(*pattern)) {
        TRY(writer.add_ioc(ioc.type, std::move(ioc.value), true));
      }
    }
    return {};
  }
  if (*type == "attack-pattern") {
    return examine_attack_pattern(object, writer);
  }
  const std::string* name = string_member(object, "name");
  if (!name) {
    return {};
  }
  if (*type == "malware") {
    return writer.add_tag("malware", *name);
  }
  if (*type == "intrusion-set") {
    return writer.add_tag("actor", *name);
  }
  if (*type == "tool") {
    return writer.add_tag("custom", "tool:" + trimmed(*name));
  }
  if (*type == "campaign") {
    return writer.add_tag("custom", "campaign:" + trimmed(*name));
  }
  if (*type == "vulnerability") {
    // The test looks at the name as written: a leading blank makes it a plain vulnerability.
    if (text::istarts_with_ascii(*name, "CVE-")) {
      TRY(writer.add_tag("cve", *name));
      return writer.add_ioc("cve", trimmed(*name), false);
    }
    return writer.add_tag("custom", "vuln:" + trimmed(*name));
  }
  return {};
}

} // namespace

std::vector<PatternIoc> pattern_iocs(std::string_view pattern) {
  static const std::vector<text::Regex> rules = [] {
    std::vector<text::Regex> compiled;
    compiled.reserve(std::size(k_pattern_rules));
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
  const std::string shown_path = paths::path_text(path);
  TRY_ASSIGN(file::InputFile file,
             file::InputFile::open(path, file::k_max_data_file).map_error(context("read STIX file: " + shown_path)));
  ImportWriter writer(db,
                      ImportItem{
                          .source = std::string(source),
                          .source_url = std::string(source_url),
                          .item_url = {}, // by the bundle's label
                          .title = "STIX Import: " + import_file_name(path, "bundle.json"),
                          .timestamp = std::string(timestamp),
                          .content = {},
                      },
                      shown_path);
  const BundleCallbacks callbacks{
      .on_id = [&](std::optional<std::string_view> id) -> Result<void> {
        return writer.start(id ? std::string(*id) : "bundle:" + shown_path);
      },
      .on_object = [&](const json& element) { return examine_object(element, writer); },
  };
  TRY(read_bundle(file, shown_path, callbacks));
  if (!writer.started()) {
    TRY(writer.start("bundle:" + shown_path));
  }
  TRY(tx.commit());
  return writer.summary;
}

std::string stix_summary_line(const StixImportSummary& summary) {
  return fmt::format("[+] STIX import OK: item_id={} indicators_seen={} iocs_inserted={} tags_linked={}",
                     summary.item_id, summary.indicators_seen, summary.iocs_inserted, summary.tags_linked);
}

} // namespace cti::offline_ingestion
