#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace cti::keystore {

// The API-key store record of config/secrets.json; keys are held in stored (protected) form.
struct SecretCfg {
  std::optional<std::string> vt_api_key;
  std::optional<std::string> urlhaus_api_key;
  std::uint32_t ver = 1;
};

// Which key of the record an operation works on.
enum class SecretField { virustotal, urlhaus };

// "config/secrets.json" beside the running executable ("./config/secrets.json" when the
// executable's folder cannot be found).
std::filesystem::path secrets_path();

// Parses the file content: an object with `vt_api_key`, `urlhaus_api_key` (text or null,
// missing means none) and the required `ver`, or an array of the three in that order.
Result<SecretCfg> parse_secret_cfg(std::string_view text);

// The 2-space indented JSON of `cfg`: keys in field order, absent keys as null, no final newline.
Result<std::string> serialize_secret_cfg(const SecretCfg& cfg);

// Reads `file`, creating its folder first. Never fails: an unreadable file gives no keys with
// `ver` 1, content that does not parse gives no keys with `ver` 0.
SecretCfg load_secret_cfg(const std::filesystem::path& file = secrets_path());

// Replaces `file` with the serialised record, mode 0600.
Result<void> save_secret_cfg(const SecretCfg& cfg, const std::filesystem::path& file = secrets_path());

// The key held in `stored`, the value of `field` in `cfg`, which was read from `file`. A value
// without the protection marker is a key written by hand: it is protected, written back into
// `field` and returned as it stood. A protected value that cannot be opened (sealed under
// another user's or machine's master key) is an error, and the file is left untouched.
Result<std::string> unprotect_secret(std::string_view stored, SecretCfg& cfg, SecretField field,
                                     const std::filesystem::path& file = secrets_path());

// VT_API_KEY and URLHAUS_AUTH_KEY as the environment holds them: set and valid UTF-8, else none.
struct EnvKeys {
  std::optional<std::string> virustotal{};
  std::optional<std::string> urlhaus{};
};

// Reads both key variables.
EnvKeys read_env_keys();

// The VirusTotal key: `env.virustotal` when set and not blank (returned untrimmed), else the
// stored key; none when neither gives one. Never fails.
std::optional<std::string> get_virustotal_key(const EnvKeys& env, const std::filesystem::path& file = secrets_path());

// The URLhaus key: `env.urlhaus`, else the stored key, as for get_virustotal_key.
std::optional<std::string> get_urlhaus_key(const EnvKeys& env, const std::filesystem::path& file = secrets_path());

// Protects `key` and stores it, keeping the other key and `ver` as loaded.
Result<void> store_virustotal_key(std::string_view key, const std::filesystem::path& file = secrets_path());
Result<void> store_urlhaus_key(std::string_view key, const std::filesystem::path& file = secrets_path());

// Copies the keys of `env`, trimmed, into the store when they are set and not blank, so later
// runs without the variables still find them. Errors are dropped.
void sync_env_api_keys(const EnvKeys& env, const std::filesystem::path& file = secrets_path());

} // namespace cti::keystore
