#include <fmt/format.h>

#include "ioc/classify.hpp"
#include "ioc/commands.hpp"
#include "ioc/insert.hpp"
#include "text/utf8.hpp"
#include "util/file.hpp"

namespace cti::ioc {

Result<void> run_ioc_import(core::Context& ctx, const core::IocImportArgs& args) {
  if (!args.item_id) {
    ctx.err << "--item-id is required for IocImport\n";
    return {};
  }
  TRY_ASSIGN(const std::string text, file::read_all(args.file));
  if (!text::is_valid_utf8(text)) {
    return fail("stream did not contain valid UTF-8");
  }
  const auto iocs = parse_ioc_lines(text);
  if (iocs.empty()) {
    ctx.err << "No valid IOCs found in file " << args.file << "\n";
    return {};
  }
  TRY_ASSIGN(const std::uint64_t added, insert_iocs(*ctx.db, *args.item_id, iocs));
  ctx.err << fmt::format("Inserted {} IOC(s) from {} for item_id={}\n", added, args.file, *args.item_id);
  return {};
}

} // namespace cti::ioc
