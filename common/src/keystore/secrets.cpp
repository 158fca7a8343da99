/*
 * Keeps the two API keys in a JSON record beside the executable, sealed with the keystore's
 * protect functions. A read prefers a non-blank environment value; otherwise it loads the file and
 * opens the stored value, sealing and writing back a value that has no marker. A store loads the
 * record, replaces one field and saves it atomically with mode 0600. Loading never fails: an
 * unreadable file and an unparsable one both give empty records, which differ only in ver.
 */
#include "keystore/secrets.hpp"

#include <array>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "env/env.hpp"
#include "keystore/protect.hpp"
#include "paths/paths.hpp"
#include "text/ascii.hpp"
#include "text/text_file.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "util/bounded_json.hpp"
#include "util/file.hpp"

namespace fs = std::filesystem;

namespace cti::keystore {

using nlohmann::json;

namespace {

// The top-level names whose repetition is refused; their order also gives the positions of the
// array form.
constexpr std::array<std::string_view, 3> k_fields{"vt_api_key", "urlhaus_api_key", "ver"};

// Any field other than virustotal maps to the URLhaus key.
std::optional<std::string>& field_of(SecretCfg& cfg, SecretField field) {
  return field == SecretField::virustotal ? cfg.vt_api_key : cfg.urlhaus_api_key;
}

Result<std::optional<std::string>> read_key_value(const json& value, std::string_view name) {
  if (value.is_null()) {
    return std::optional<std::string>{};
  }
  if (!value.is_string()) {
    return fail(std::string("invalid type for ") + std::string(name) + ", expected a string or null");
  }
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::uint32_t> read_ver(const json& value) {
  // Only a JSON unsigned integer fits. -1, 1.0 and "1" fail the type test, and 4294967296 fails
  // the range test.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("invalid value for ver, expected an unsigned 32-bit integer");
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::optional<std::string> get_key(const std::optional<std::string>& from_env, SecretField field,
                                   const fs::path& file) {
  // A blank environment value falls through to the file; a set one is returned with its spaces
  // kept.
  if (from_env && !text::trim(*from_env).empty()) {
    return from_env;
  }
  SecretCfg cfg = load_secret_cfg(file);
  const std::optional<std::string> stored = field_of(cfg, field);
  if (!stored) {
    return std::nullopt;
  }
  // Any failure, such as a value sealed under another master key, reads as no key.
  auto key = unprotect_secret(*stored, cfg, field, file);
  if (!key) {
    return std::nullopt;
  }
  return std::move(*key);
}

Result<void> store_key(std::string_view key, SecretField field, const fs::path& file) {
  // The record is loaded first so the other field and ver survive. An unparsable file loads empty
  // with ver 0, and that record is what gets saved.
  SecretCfg cfg = load_secret_cfg(file);
  TRY_ASSIGN(field_of(cfg, field), protect_secret(key));
  return save_secret_cfg(cfg, file);
}

void sync_one(const std::optional<std::string>& from_env, SecretField field, const fs::path& file) {
  if (from_env) {
    const std::string_view trimmed = text::trim(*from_env);
    // The trimmed value is stored and the result discarded.
    if (!trimmed.empty()) {
      (void)store_key(trimmed, field, file);
    }
  }
}

} // namespace

fs::path secrets_path() { return paths::base_dir_or_cwd() / "config" / "secrets.json"; }

Result<SecretCfg> parse_secret_cfg(std::string_view text) {
  // The JSON library keeps the last of repeated keys silently; a repeated field is refused.
  std::array<bool, k_fields.size()> seen{};
  bool repeated = false;
  bool too_deep = false;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // A container opens at the depth of the one holding it; one too deep is dropped unbuilt.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= cti::json::k_max_depth) {
      too_deep = true;
      return false;
    }
    // Depth 1 keys are the names of the top-level object, so a repeated name inside a nested
    // value, such as x.ver, is not counted.
    if (depth == 1 && event == json::parse_event_t::key) {
      for (std::size_t i = 0; i < k_fields.size(); ++i) {
        if (parsed.is_string() && parsed.get_ref<const std::string&>() == k_fields[i]) {
          repeated = repeated || seen[i];
          seen[i] = true;
        }
      }
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), note_keys);
  } catch (const json::exception& e) {
    // When too_deep was set before the throw, the error names the depth, not the library's
    // message.
    return fail(too_deep ? cti::json::too_deep_message() : std::string(e.what()));
  }
  // The flag is checked after a parse that did not throw as well, because a dropped container need
  // not make the parse fail.
  if (too_deep) {
    return fail(cti::json::too_deep_message());
  }
  if (repeated) {
    return fail("duplicate field in secrets file");
  }
  SecretCfg cfg;
  const json& fields = doc;
  // Object form: unknown names are ignored, ver must be present, and either key name may be
  // missing.
  if (fields.is_object()) {
    if (!fields.contains("ver")) {
      return fail("missing field `ver`");
    }
    if (fields.contains("vt_api_key")) {
      TRY_ASSIGN(cfg.vt_api_key, read_key_value(fields.at("vt_api_key"), "vt_api_key"));
    }
    if (fields.contains("urlhaus_api_key")) {
      TRY_ASSIGN(cfg.urlhaus_api_key, read_key_value(fields.at("urlhaus_api_key"), "urlhaus_api_key"));
    }
    TRY_ASSIGN(cfg.ver, read_ver(fields.at("ver")));
    return cfg;
  }
  if (fields.is_array()) {
    // The array form is positional and must have exactly three elements.
    if (fields.size() != k_fields.size()) {
      return fail("invalid length, expected an array of 3 elements");
    }
    TRY_ASSIGN(cfg.vt_api_key, read_key_value(fields[0], "vt_api_key"));
    TRY_ASSIGN(cfg.urlhaus_api_key, read_key_value(fields[1], "urlhaus_api_key"));
    TRY_ASSIGN(cfg.ver, read_ver(fields[2]));
    return cfg;
  }
  return fail("invalid type, expected the secrets record");
}

Result<std::string> serialize_secret_cfg(const SecretCfg& cfg) {
  nlohmann::ordered_json doc;
  const auto value = [](const std::optional<std::string>& key) { return key ? nlohmann::ordered_json(*key) : nullptr; };
  doc["vt_api_key"] = value(cfg.vt_api_key);
  doc["urlhaus_api_key"] = value(cfg.urlhaus_api_key);
  doc["ver"] = cfg.ver;
  try {
    // dump can throw, for example on a key that is not valid UTF-8, and that becomes an error
    // here.
    return doc.dump(2);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(e.what());
  }
}

SecretCfg load_secret_cfg(const fs::path& file) {
  std::error_code ec;
  // The folder is made even for a read, and errors in making it are ignored.
  fs::create_directories(file.parent_path(), ec);
  auto content = text::read_text_file(file);
  if (!content) {
    return SecretCfg{};
  }
  auto cfg = parse_secret_cfg(*content);
  if (!cfg) {
    SecretCfg unparsable;
    // ver 0 marks content that did not parse; a later store saves ver 0 over it.
    unparsable.ver = 0;
    return unparsable;
  }
  return std::move(*cfg);
}

Result<void> save_secret_cfg(const SecretCfg& cfg, const fs::path& file) {
  TRY_ASSIGN(const std::string text, serialize_secret_cfg(cfg));
  return file::write_file_atomic(file, text, 0600).map_error(context("writing " + paths::path_text(file) + " failed"));
}

Result<std::string> unprotect_secret(std::string_view stored, SecretCfg& cfg, SecretField field, const fs::path& file) {
  if (is_protected(stored)) {
    return open_protected(stored).map([](const std::string& key) { return text::to_valid_utf8(key); });
  }
  const std::string plain(stored);
  // A value with no marker is sealed into cfg and saved before the plain text is returned. If
  // either step fails, the whole call fails.
  TRY_ASSIGN(field_of(cfg, field), protect_secret(plain));
  TRY(save_secret_cfg(cfg, file));
  return plain;
}

// text() keeps empty and whitespace values; the key readers treat blank as unset.
EnvKeys read_env_keys() { return EnvKeys{env::text("VT_API_KEY"), env::text("URLHAUS_AUTH_KEY")}; }

std::optional<std::string> get_virustotal_key(const EnvKeys& env, const fs::path& file) {
  return get_key(env.virustotal, SecretField::virustotal, file);
}

std::optional<std::string> get_urlhaus_key(const EnvKeys& env, const fs::path& file) {
  return get_key(env.urlhaus, SecretField::urlhaus, file);
}

Result<void> store_virustotal_key(std::string_view key, const fs::path& file) {
  return store_key(key, SecretField::virustotal, file);
}

Result<void> store_urlhaus_key(std::string_view key, const fs::path& file) {
  return store_key(key, SecretField::urlhaus, file);
}

void sync_env_api_keys(const EnvKeys& env, const fs::path& file) {
  sync_one(env.virustotal, SecretField::virustotal, file);
  sync_one(env.urlhaus, SecretField::urlhaus, file);
}

} // namespace cti::keystore
