#include <fmt/format.h>

#include "db/schema.hpp"
#include "ioc/classify.hpp"
#include "ioc/commands.hpp"
#include "ioc/insert.hpp"

namespace cti::ioc {

Result<void> run_ioc_add(core::Context& ctx, const core::IocAddArgs& args) {
  if (!args.item_id) {
    ctx.err << "--item-id is required for IocAdd\n";
    return {};
  }
  // A given type makes the line "VALUE, TYPE", which the classifier reads as an explicit type.
  const std::string line = args.type ? fmt::format("{}, {}", args.value, *args.type) : args.value;
  const auto iocs = parse_ioc_lines(line);
  if (iocs.empty()) {
    ctx.err << "No valid IOC found in input.\n";
    return {};
  }
  TRY_ASSIGN(const std::uint64_t added, insert_iocs(*ctx.db, *args.item_id, iocs).map_error([&](Error error) {
    return db::naming_missing_item(*ctx.db, *args.item_id, std::move(error));
  }));
  ctx.err << fmt::format("Inserted {} IOC(s) for item_id={}\n", added, *args.item_id);
  return {};
}

} // namespace cti::ioc
