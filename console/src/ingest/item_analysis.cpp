#include "ingest/item_analysis.hpp"

namespace cti::ingest {

Result<std::size_t> analyse_item(db::Db&, std::int64_t, std::string_view, Observables) {
  // Every ingest road calls the analysers through here; each joins this list, in the order
  // above, when its module is built. None is built yet, so no rule is ever added.
  return std::size_t{0};
}

} // namespace cti::ingest
