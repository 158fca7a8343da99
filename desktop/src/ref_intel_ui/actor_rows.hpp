/*
 * Value types for actor reference data: ActorRow holds one actor row, the three link rows each
 * hold one linked technique, malware family or sector together with the link's own confidence and
 * note, and ActorDetail gathers an actor with those lists. Optional strings stand for columns that
 * may be absent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cti::ref_intel_ui {

// One threat actor of the reference tables.
struct ActorRow {
  std::int64_t id = 0;
  std::string canonical_name;
  std::optional<std::string> short_name;
  std::optional<std::string> description;
  std::optional<std::string> origin_country;
  std::optional<std::string> motivation;
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  // read_actor always overwrites this from column 8, so the default holds only for rows built
  // elsewhere.
  bool active = true;
  std::optional<std::string> confidence;
  std::optional<std::string> source_pack;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};

struct ActorTechniqueRow {
  // May be dotted, as technique_page_url turns each dot into a path separator.
  std::string technique_id;
  std::string technique_name;
  std::optional<std::string> tactic;
  std::optional<std::string> platform;
  std::optional<std::string> prevalence;
  std::optional<std::string> confidence;
  std::optional<std::string> note;
};

struct ActorMalwareRow {
  std::int64_t id = 0;
  std::string family_name;
  std::optional<std::string> malware_type;
  std::optional<std::string> confidence;
  std::optional<std::string> note;
};

struct ActorSectorRow {
  std::int64_t id = 0;
  std::string sector_name;
  std::optional<std::string> confidence;
  std::optional<std::string> note;
};

// One actor with everything linked to it.
struct ActorDetail {
  ActorRow actor;
  // Listed in the order of the detail statements: aliases and malware by name, techniques by ID,
  // sectors by name.
  std::vector<std::string> aliases;
  std::vector<ActorTechniqueRow> techniques;
  std::vector<ActorMalwareRow> malware;
  std::vector<ActorSectorRow> sectors;
};

} // namespace cti::ref_intel_ui
