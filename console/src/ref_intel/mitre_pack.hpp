#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::ref_intel {

struct ImportTechnique {
  std::string technique_id;
  std::string technique_name;
  std::optional<std::string> tactic;
  std::optional<std::string> platform;
  std::optional<std::string> description;
};

struct ImportActorTechnique {
  std::string actor_name;
  std::string technique_id;
  std::optional<std::string> prevalence;
  std::optional<std::string> confidence;
  std::optional<std::string> note;
};

struct ImportActorTechniqueProcedure {
  std::string actor_name;
  std::string technique_id;
  std::string procedure_text;
  std::optional<std::string> context_type;
  std::optional<std::string> context_name;
  std::optional<std::string> reference_name;
  std::optional<std::string> reference_url;
  std::optional<std::string> reference_external_id;
};

// The ATT&CK technique pack, mitre_tech_baseline.json.
struct MitreBaselinePack {
  std::vector<ImportTechnique> techniques;
  std::vector<ImportActorTechnique> actor_techniques;
  std::vector<ImportActorTechniqueProcedure> actor_technique_procedures;
};

// Parses the text of a technique pack under the strict reading rules.
Result<MitreBaselinePack> parse_mitre_baseline(std::string text);

// The id of the actor whose canonical name is exactly `name`; none when there is none.
Result<std::optional<std::int64_t>> actor_id_by_name(db::Db& db, std::string_view name);

// Imports the technique pack at `path`: techniques, actor-technique links and procedure
// examples, then stamps `ref_metadata`. A file that cannot be read or parsed is reported on
// `err` ("failed to load MITRE baseline pack: ") and gives 0; entries naming an unknown actor
// are reported and skipped; a database error stops the import and is returned. Returns the
// number of insert statements run.
Result<std::size_t> import_mitre_baseline(db::Db& db, const std::string& path, std::ostream& err);

} // namespace cti::ref_intel
