#include <thread>

#include "enrich/commands.hpp"
#include "enrich/enrich_run.hpp"
#include "enrich/urlhaus.hpp"
#include "enrich/virustotal.hpp"
#include "text/unicode.hpp"

namespace cti::enrich {

Result<void> run_enrich_iocs(core::Context& ctx, const core::EnrichIocsArgs&) {
  std::string vt = vt_key();
  std::string urlhaus = urlhaus_key();
  if (text::is_blank(vt) && text::is_blank(urlhaus)) {
    ctx.out << "No VT or URLHaus API keys configured; skipping IOC enrichment.\n";
    return {};
  }
  std::vector<std::unique_ptr<EnrichProvider>> providers;
  providers.push_back(std::make_unique<VtProvider>(vt_config(std::move(vt))));
  TRY_ASSIGN(UrlhausProvider urlhaus_provider, urlhaus_config(std::move(urlhaus), ctx.err));
  providers.push_back(std::make_unique<UrlhausProvider>(std::move(urlhaus_provider)));
  return enrich_candidates(*ctx.db, providers, ctx.err,
                           [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); });
}

} // namespace cti::enrich
