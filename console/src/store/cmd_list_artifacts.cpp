/*
 * Implements list-artifacts. It selects the kind, name and byte size of each artifact of the given
 * item URL, ordered by kind then name. An unknown URL prints only the header, because the subquery
 * yields NULL and no artifact matches it.
 */
#include "db/db.hpp"
#include "store/commands.hpp"
#include "text/terminal.hpp"

namespace cti::store {

namespace {

// The size is that of the content's UTF-8 bytes.
constexpr std::string_view k_item_artifacts = R"sql(
SELECT kind, name, length(CAST(content AS BLOB))
FROM artifacts
WHERE item_id = (SELECT id FROM items WHERE item_url = ?1)
ORDER BY kind, name
)sql";

} // namespace

Result<void> run_list_artifacts(core::Context& ctx, const core::ListArtifactsArgs& args) {
  TRY_ASSIGN(auto stmt, ctx.db->prepare(k_item_artifacts));
  TRY(stmt.bind_all(args.item_url));
  ctx.out << "Artifacts for " << args.item_url << '\n';
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
      return {};
    }
    TRY_ASSIGN(auto kind, stmt.get_text(0));
    TRY_ASSIGN(auto name, stmt.get_opt_text(1));
    // The size is the byte length of the content cast to BLOB. For example, "é" counts as 2.
    TRY_ASSIGN(auto size, stmt.get_int(2));
    ctx.out << " - " << text::terminal_safe(kind) << ": " << text::terminal_safe(name.value_or("")) << " (" << size
            << " bytes)\n";
  }
}

} // namespace cti::store
