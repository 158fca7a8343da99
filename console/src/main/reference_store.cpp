#include "main/reference_store.hpp"

#include "ref_intel/ref_store.hpp"
#include "ref_intel/reference_packs.hpp"

namespace cti::app {

Result<void> prepare_reference_store(db::Db& db, std::ostream& err) {
  TRY(ref_intel::init_ref_schema(db));
  ref_intel::load_reference_packs(db, err);
  return {};
}

} // namespace cti::app
