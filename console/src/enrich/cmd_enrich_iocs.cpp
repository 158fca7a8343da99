/*
 * Runs enrich-iocs: reads the VirusTotal and URLhaus keys and stops early only when both are
 * blank. It then builds one provider of each service, with its base address and request limit.
 * These go to the enrichment run, which sleeps for the enrich pause after each indicator.
 */
#include <thread>

#include "enrich/commands.hpp"
#include "enrich/enrich_run.hpp"
#include "enrich/urlhaus.hpp"
#include "enrich/virustotal.hpp"
#include "keystore/secrets.hpp"
#include "text/unicode.hpp"

namespace cti::enrich {

Result<void> run_enrich_iocs(core::Context& ctx, const core::EnrichIocsArgs&) {
  std::string vt = keystore::get_virustotal_key(ctx.env.api_keys).value_or("");
  std::string urlhaus = keystore::get_urlhaus_key(ctx.env.api_keys).value_or("");
  // One blank key still gets its provider, and the run goes on with the other key.
  if (text::is_blank(vt) && text::is_blank(urlhaus)) {
    ctx.out << "No VT or URLHaus API keys configured; skipping IOC enrichment.\n";
    return {};
  }
  std::vector<std::unique_ptr<EnrichProvider>> providers;
  // VirusTotal is pushed first, because merge_outcomes reads position 0 as the VirusTotal result
  // and later positions as URLhaus.
  providers.push_back(std::make_unique<VtProvider>(
      VtSettings{std::move(vt), ctx.env.vt_base.value_or(std::string(k_vt_default_base)), ctx.waits.virustotal_limit}));
  // An error from urlhaus_config ends the command before any indicator is looked up.
  TRY_ASSIGN(UrlhausProvider urlhaus_provider,
             urlhaus_config(UrlhausSettings{std::move(urlhaus),
                                            ctx.env.urlhaus_base.value_or(std::string(k_urlhaus_default_base)),
                                            ctx.waits.urlhaus_limit},
                            ctx.err));
  providers.push_back(std::make_unique<UrlhausProvider>(std::move(urlhaus_provider)));
  return enrich_candidates(*ctx.db, providers, ctx.err,
                           [&ctx] { std::this_thread::sleep_for(ctx.waits.enrich_pause); });
}

} // namespace cti::enrich
