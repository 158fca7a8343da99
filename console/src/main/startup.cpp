#include "main/startup.hpp"

#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <variant>

#include "MITRETech/attack_map.hpp"
#include "check_note/check_note.hpp"
#include "config/dotenv.hpp"
#include "config/feeds.hpp"
#include "core/user_agent.hpp"
#include "db/ref_schema.hpp"
#include "db/schema.hpp"
#include "env/env.hpp"
#include "keystore/secrets.hpp"
#include "net/curl_library.hpp"
#include "paths/paths.hpp"
#include "ref_intel/reference_packs.hpp"

namespace fs = std::filesystem;

namespace cti::main {

namespace {

// CORVANE_TI_DB as given (relative to the working folder), else `--db` beside the executable.
// An empty value counts as unset: the engine would open a private temporary database.
Result<fs::path> database_path(const std::string& db_option) {
  if (const auto value = env::non_empty("CORVANE_TI_DB")) {
    return fs::path(*value);
  }
  return paths::resolve_exe_relative(db_option);
}

// A connection to the store at `path` with the main schema; an error names the file.
Result<db::Db> open_store(const fs::path& path, const std::string& path_text) {
  TRY_ASSIGN(db::Db db, db::Db::open(path.native()).map_error(naming(path_text)));
  TRY(db::init_schema(db).map_error(naming(path_text)));
  return db;
}

net::ClientSettings startup_client_settings(std::uint64_t timeout_seconds) {
  // Beyond this many seconds the milliseconds would not fit; such a limit never ends a request anyway.
  constexpr std::uint64_t k_max_seconds = std::numeric_limits<std::int64_t>::max() / 1000;
  net::ClientSettings settings;
  settings.user_agent = std::string(core::k_user_agent);
  if (timeout_seconds <= k_max_seconds) {
    settings.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout_seconds) * 1000);
  }
  settings.decompress = true;
  return settings;
}

// The config folder's file wins over the option, without falling back to it.
fs::path feeds_path(const std::string& feeds_option) {
  return paths::config_dir("feeds.yaml").value_or(fs::path(feeds_option));
}

// Checks that the attack map exists and is well formed; the rules are dropped. Parsing a large
// map takes a good share of a short command's run, and every command checks it, so a map whose
// very content this build has accepted before (noted in the user's cache folder) is not parsed
// again. The note only saves that work: without it, or when it cannot be read or written, the
// map is parsed.
Result<void> check_attack_map() {
  const auto in_config = paths::config_dir("attack_map.yaml");
  TRY_ASSIGN(const std::string text,
             mitretech::read_attack_map(in_config ? paths::path_text(*in_config) : "attack_map.yaml"));
  const auto cache = paths::user_dir("XDG_CACHE_HOME", ".cache");
  const auto note = cache ? check_note::note_for(text) : std::nullopt;
  const fs::path note_path = cache ? *cache / "attack_map_accepted" : fs::path();
  if (note && check_note::holds(note_path, *note)) {
    return {};
  }
  TRY(mitretech::parse_attack_map_file(text));
  if (note) {
    check_note::record(note_path, *note);
  }
  return {};
}

// The commands whose run begins with the configured feeds, read as URLs and then fetched.
bool begins_with_feeds(const core::Commands& command) {
  return std::holds_alternative<core::IngestArgs>(command) || std::holds_alternative<core::AutoExportArgs>(command) ||
         std::holds_alternative<core::IngestYesterdayOnlyArgs>(command);
}

// Loads the HTTP library on a thread of its own, for a command that needs it first thing: the
// load takes about as long as the database's set-up, beside which it then runs. Empty for the
// other commands (most fetch nothing), or when no thread can be started; the first use loads
// it then.
std::jthread load_http_library_early(const core::Commands& command) {
  if (!begins_with_feeds(command)) {
    return {};
  }
  try {
    return std::jthread([] { (void)net::curl::load(); });
  } catch (const std::system_error&) {
    return {};
  }
}

} // namespace

Result<StartupState> run_startup(const core::Cli& cli, std::ostream& err) {
  // The database and reference folders are taken from the environment as it was before ".env";
  // ".env" is then loaded before any thread starts, since setting a variable while another
  // thread reads the environment (the HTTP library's loading does) is a data race.
  TRY_ASSIGN(const fs::path db_path, database_path(cli.db));
  const Result<fs::path> reference_dir = paths::reference_dir();
  config::load_dotenv();
  const std::jthread http_library = load_http_library_early(cli.command);
  std::string db_path_text = paths::path_text(db_path);
  TRY_ASSIGN(db::Db first, open_store(db_path, db_path_text));
  TRY(db::init_ref_schema(first).map_error(naming(db_path_text)));
  // A missing reference folder or a failed pack is reported on `err` and the start-up goes on;
  // packs that could not be stored at all end the run, and the next start imports them.
  TRY(ref_intel::load_reference_packs(first, reference_dir, err));
  core::ServiceEnv env = core::read_service_env();
  keystore::sync_env_api_keys(env.api_keys);
  TRY_ASSIGN(net::HttpClient http, net::HttpClient::create(startup_client_settings(cli.timeout)));
  TRY_ASSIGN(config::Feeds feeds, config::read_feeds_file(feeds_path(cli.feeds)));
  std::vector<std::string> feed_list = config::dedup_exact(std::move(feeds.feeds));
  config::SourceMap sources = config::normalize_source_map(config::load_sources_meta(cli.sources, err));
  TRY(check_attack_map());
  TRY_ASSIGN(db::Db command, open_store(db_path, db_path_text));
  return StartupState{std::move(db_path_text), std::move(first),   std::move(http), std::move(feed_list),
                      std::move(sources),      std::move(command), std::move(env)};
}

} // namespace cti::main
