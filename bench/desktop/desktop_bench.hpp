#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "env/env.hpp"
#include "sandbox.hpp"
#include "x11_window.hpp"

// What the benchmarks that start the desktop program on an X display share.
namespace cti::bench {

// A sandbox with the staged desktop program, or with the one of the stage folder named by the
// argument at `stage_arg`, to compare another build with this one.
inline test::Sandbox desktop_sandbox(int argc, char** argv, int stage_arg = 2) {
  test::SandboxOptions options{.program = "corvane-ti-ui", .with_config = false};
  if (argc > stage_arg) {
    options.program_dir = argv[stage_arg];
  }
  return test::Sandbox(options);
}

// The variables that let the program reach the display of DISPLAY.
inline std::map<std::string, std::string> display_env() {
  std::map<std::string, std::string> env{{"DISPLAY", env::raw("DISPLAY").value_or("")}};
  if (const auto auth = env::raw("XAUTHORITY")) {
    env["XAUTHORITY"] = *auth;
  }
  return env;
}

// display_env with CORVANE_TI_DB naming the store at `db_path` (made absolute).
inline std::map<std::string, std::string> store_env(const std::filesystem::path& db_path) {
  auto env = display_env();
  env["CORVANE_TI_DB"] = std::filesystem::absolute(db_path).string();
  return env;
}

// The colours of Terminal Green, which a large store is shown in: the panels and the text fields.
inline constexpr std::uint32_t k_green_panel = 0x0C120C;
inline constexpr std::uint32_t k_green_field = 0x141E14;

// Fills a new store at `path` with `items` items of about 700 bytes of text and two IOCs each,
// and stores Terminal Green as its theme; false, with the reason on standard error, when it
// cannot.
inline bool make_large_store(const std::filesystem::path& path, long items) {
  constexpr std::string_view k_fill = R"sql(
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?1)
INSERT INTO items (source, source_url, item_url, title, content, published_at)
  SELECT 'Feed ' || (k % 40), 'https://feed' || (k % 40) || '.example/', 'https://news.example/' || k || '/report',
         'Threat report ' || k,
         'Operators of campaign ' || k || ' deployed loaders, observed artefacts follow. ' || hex(randomblob(300)),
         strftime('%Y-%m-%dT%H:%M:%SZ', '2024-01-01', '+' || (k % 525600) || ' minutes')
  FROM n;
INSERT INTO iocs (item_id, type, value) SELECT id, 'sha256', lower(hex(randomblob(32))) FROM items;
INSERT INTO iocs (item_id, type, value) SELECT id, 'domain', 'host' || id || '.example' FROM items;
INSERT OR REPLACE INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
)sql";
  std::printf("filling %s with %ld items...\n", path.c_str(), items);
  auto db = db::Db::open(path.string());
  if (!db || !db::init_schema(*db)) {
    return false;
  }
  const std::string sql(k_fill);
  const auto first = sql.find("FROM n;") + std::string_view("FROM n;").size();
  auto filled = db->execute(sql.substr(0, first), static_cast<std::int64_t>(items));
  auto rest = filled ? db->exec(sql.substr(first)) : Result<void>{};
  if (!filled || !rest) {
    std::fprintf(stderr, "%s\n", (filled ? rest.error() : filled.error()).message.c_str());
    return false;
  }
  return true;
}

// A button face: the toolkit's blue over the dark panel.
inline bool button_face(std::uint32_t p) {
  const auto channel = [p](int shift) { return static_cast<int>((p >> shift) & 0xFF); };
  return channel(0) > channel(16) + 40 && channel(0) > channel(8) + 20;
}

// True when row `y` of `image` holds a run of button faces 20 pixels wide or more.
inline bool button_row(const test::Capture& image, int y) {
  int run = 0;
  for (int x = 0; x < image.width; ++x) {
    run = button_face(image.at(x, y)) ? run + 1 : 0;
    if (run >= 20) {
      return true;
    }
  }
  return false;
}

// The top and bottom of the Items tab's search field in Terminal Green: the first long run of the
// field colour below the top bar.
struct FieldRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

inline std::optional<FieldRect> find_search_field(const test::Capture& image) {
  for (int y = 30; y < image.height; ++y) {
    int run = 0;
    for (int x = 0; x < image.width; ++x) {
      run = image.at(x, y) == k_green_field ? run + 1 : 0;
      if (run == 200) {
        return FieldRect{x - 199, y, x, y + 20};
      }
    }
  }
  return std::nullopt;
}

} // namespace cti::bench
