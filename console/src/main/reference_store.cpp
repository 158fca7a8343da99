#include "main/reference_store.hpp"

#include "paths/paths.hpp"

namespace cti::app {

Result<void> prepare_reference_store(db::Db&, std::ostream& err) {
  const auto dir = paths::reference_dir();
  if (!dir) {
    err << "reference packs skipped: " << dir.error().message << '\n';
    return {};
  }
  // The reference schema and the pack imports come with the reference store module.
  err << "reference packs skipped: reference store not available yet\n";
  return {};
}

} // namespace cti::app
