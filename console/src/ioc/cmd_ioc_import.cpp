/*
 * Imports IOCs for one item from a file. Each line is read, checked for NUL bytes and classified.
 * Every accepted IOC goes to one writer, which is committed once after the last line.
 */
#include <fmt/format.h>

#include "db/schema.hpp"
#include "ioc/classify.hpp"
#include "ioc/commands.hpp"
#include "ioc/insert.hpp"
#include "text/text_file.hpp"
#include "util/file.hpp"

namespace cti::ioc {

Result<void> run_ioc_import(core::Context& ctx, const core::IocImportArgs& args) {
  // A missing item id is reported on ctx.err, and the command still returns success.
  if (!args.item_id) {
    ctx.err << "--item-id is required for IocImport\n";
    return {};
  }
  const auto about_file = naming(args.file);
  const auto about_item = [&](Error error) {
    return db::naming_missing_item(*ctx.db, *args.item_id, std::move(error));
  };
  // Read a line at a time and stored as read, so that memory follows the longest line.
  TRY_ASSIGN(text::LineReader lines,
             text::LineReader::open(args.file, file::k_max_data_file, file::k_max_line).map_error(about_file));
  IocWriter writer(*ctx.db, *args.item_id);
  while (true) {
    TRY_ASSIGN(const std::optional<std::string_view> line, lines.next().map_error(about_file));
    if (!line) {
      break;
    }
    // A read, NUL or writer error returns at once, before any commit.
    TRY(lines.refuse_nul(*line));
    if (const auto ioc = classify_ioc_line(*line)) {
      TRY(writer.add(*ioc).map_error(about_item));
    }
  }
  // An unstarted writer leaves nothing to commit; this case also returns success.
  if (!writer.started()) {
    ctx.err << "No valid IOCs found in file " << args.file << "\n";
    return {};
  }
  TRY_ASSIGN(const std::uint64_t added, writer.commit().map_error(about_item));
  ctx.err << fmt::format("Inserted {} IOC(s) from {} for item_id={}\n", added, args.file, *args.item_id);
  return {};
}

} // namespace cti::ioc
