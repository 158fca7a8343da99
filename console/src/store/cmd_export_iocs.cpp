#include "store/commands.hpp"
#include "store/recent_exports.hpp"
#include "store/recent_items.hpp"

namespace cti::store {

Result<void> run_export_iocs(core::Context& ctx, const core::ExportIocsArgs& args) {
  // The IOC file of the auto-export run, over the fixed window of list and export.
  TRY(export_recent_iocs_csv(*ctx.db, args.out, args.limit, args.include_junk, k_default_window_days));
  ctx.out << "[+] Exported IOCs to " << args.out << '\n';
  return {};
}

} // namespace cti::store
