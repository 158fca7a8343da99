#pragma once

#include <optional>
#include <string>

#include "keystore/secrets.hpp"

namespace cti::core {

// What the command bodies take from the environment: the outside services' addresses and keys.
// The start-up reads it once, after ".env" is loaded, into the command context; each value is
// none when its variable is unset or not UTF-8.
struct ServiceEnv {
  keystore::EnvKeys api_keys{};                  // VT_API_KEY, URLHAUS_AUTH_KEY
  std::optional<std::string> vt_base{};          // VT_BASE: the VirusTotal API address
  std::optional<std::string> urlhaus_base{};     // URLHAUS_BASE: the URLhaus API address
  std::optional<std::string> twitter_api_base{}; // TWITTER_API_BASE (none when empty too)
  std::optional<std::string> twitter_bearer{};   // TWITTER_BEARER
  std::optional<std::string> taxii_api_key{};    // CORVANE_TAXII_API_KEY
  std::optional<std::string> taxii_db{};         // CORVANE_TI_DB (none when empty too): what taxii-serve
                                                 // serves without --db-path
};

// Reads every variable of `ServiceEnv`.
ServiceEnv read_service_env();

} // namespace cti::core
