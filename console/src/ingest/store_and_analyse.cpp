#include "ingest/store_and_analyse.hpp"

#include <string>

namespace cti::ingest {

Result<AnalysedItem> store_and_analyse(db::Db& db, std::string_view url, std::string_view text,
                                       std::string_view rule_text, const std::function<Result<void>()>& write,
                                       Lines& lines, Observables observables) {
  TRY_ASSIGN(const WrittenItem written,
             write_item(db,
                        ItemWrite{std::string(url),
                                  [&](db::Db&) { return write().map([] { return StoredText::other; }); },
                                  {},
                                  std::nullopt},
                        analyse_text(text, rule_text, observables), lines));
  if (!written.item_id) {
    return fail(std::string(db::k_no_rows));
  }
  TRY_ASSIGN(const std::size_t rules, written.rules);
  return AnalysedItem{*written.item_id, rules};
}

} // namespace cti::ingest
