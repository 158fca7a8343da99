#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::ref_intel {

// One technique an actor is known to use (read and checked, not stored).
struct TechniqueJson {
  std::string technique_id;
  std::string technique_name;
  std::optional<std::string> tactic;
  std::optional<std::string> prevalence;
  std::optional<std::string> confidence;
};

struct MalwareJson {
  std::string family_name;
  std::optional<std::string> malware_type;
  std::optional<std::string> confidence;
};

struct SectorJson {
  std::string sector_name;
  std::optional<std::string> confidence;
};

struct ActorJson {
  std::optional<std::string> mitre_id;
  std::string canonical_name;
  std::optional<std::string> short_name;
  std::optional<std::string> description;
  std::optional<std::string> origin_country;
  std::optional<std::string> motivation;
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  std::optional<bool> active;
  std::optional<std::string> confidence;
  std::vector<std::string> aliases;
  std::vector<TechniqueJson> techniques;
  std::vector<MalwareJson> malware;
  std::vector<SectorJson> sectors;
};

// The actor pack, actors_mitre_baseline.json.
struct ActorPack {
  std::string pack_name;
  std::vector<ActorJson> actors;
};

// Parses the text of an actor pack under the strict reading rules.
Result<ActorPack> parse_actor_pack(std::string text);

// The key under which an alias is unique in the store: trimmed of Unicode white space,
// fully lower-cased, inner runs of white space collapsed to one blank.
std::string alias_norm(std::string_view alias);

// Imports the actor pack at `path` into the reference store and stamps `ref_metadata`.
// A file that cannot be read or parsed is reported on `err` ("failed to load actor pack: ")
// and gives 0; a database error stops the import and is returned. Returns the number of
// actors imported.
Result<std::size_t> import_actor_pack(db::Db& db, const std::string& path, std::ostream& err);

} // namespace cti::ref_intel
