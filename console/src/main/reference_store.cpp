/*
 * Creates the reference schema, then loads the packs; only the schema step returns an error.
 */
#include "main/reference_store.hpp"

#include "db/ref_schema.hpp"
#include "ref_intel/reference_packs.hpp"

namespace cti::main {

Result<void> prepare_reference_store(db::Db& db, std::ostream& err) {
  TRY(db::init_ref_schema(db));
  ref_intel::load_reference_packs(db, err);
  return {};
}

} // namespace cti::main
