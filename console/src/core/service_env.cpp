/*
 * Builds `ServiceEnv` from the process environment in one call; `twitter_api_base` and `taxii_db`
 * use `env::non_empty`, which treats an empty variable as unset.
 */
#include "core/service_env.hpp"

#include "env/env.hpp"

namespace cti::core {

ServiceEnv read_service_env() {
  return ServiceEnv{
      .api_keys = keystore::read_env_keys(),
      .vt_base = env::text("VT_BASE"),
      .urlhaus_base = env::text("URLHAUS_BASE"),
      .twitter_api_base = env::non_empty("TWITTER_API_BASE"),
      .twitter_bearer = env::text("TWITTER_BEARER"),
      .taxii_api_key = env::text("CORVANE_TAXII_API_KEY"),
      .taxii_db = env::non_empty("CORVANE_TI_DB"),
  };
}

} // namespace cti::core
