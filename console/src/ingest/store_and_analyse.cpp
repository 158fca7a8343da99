#include "ingest/store_and_analyse.hpp"

#include <string>

#include "store/item_lookup.hpp"

namespace cti::ingest {

Result<AnalysedItem> store_and_analyse(db::Db& db, std::string_view url, std::string_view text,
                                       std::string_view rule_text, const std::function<Result<void>()>& write,
                                       Observables observables) {
  TRY(write());
  TRY_ASSIGN(const auto item_id, store::find_item_id(db, url));
  if (!item_id) {
    return fail(std::string(db::k_no_rows));
  }
  TRY_ASSIGN(const std::size_t rules, analyse_item(db, *item_id, text, rule_text, observables));
  return AnalysedItem{*item_id, rules};
}

} // namespace cti::ingest
