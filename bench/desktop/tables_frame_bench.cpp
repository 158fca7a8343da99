// CPU time of one whole frame of the desktop program with its tables full: 250 items, or 1000
// IOCs with and without a filter, or an actor's detail with 91 techniques. No window: the
// toolkit draws into its lists only. Run by hand:
//   build/bench/desktop_tables_frame_bench
#include <benchmark/benchmark.h>

#include <memory>

#include <imgui.h>

#include "db/ref_schema.hpp"
#include "db/schema.hpp"
#include "gui/tests/headless_context.hpp"
#include "main/frame_view.hpp"
#include "main/tests/load_lists_here.hpp"
#include "main/ti_app.hpp"
#include "ref_intel_ui/actor_model.hpp"

namespace {

using namespace cti;

// Builds an app over a store held in memory: 1000 items, one per hour from the start of 2024, and
// 1000 IOCs, one per item, whose type cycles through ip, domain, md5 and sha256 by k % 4 and whose
// value is k * 7919 printed as 64 hex digits.
std::unique_ptr<main::TiApp> full_app() {
  auto db = db::Db::open(":memory:");
  (void)db::init_schema(*db);
  (void)db->exec(R"sql(
    WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1000)
    INSERT INTO items (source, source_url, item_url, title, published_at)
      SELECT 'Feed ' || k, 'https://feed.example/', 'https://news.example/article/' || k,
             'Threat report number ' || k, datetime('2024-01-01', '+' || k || ' hours') FROM n;
    WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1000)
    INSERT INTO iocs (item_id, type, value)
      SELECT k, CASE k % 4 WHEN 0 THEN 'ip' WHEN 1 THEN 'domain' WHEN 2 THEN 'md5' ELSE 'sha256' END,
             printf('%064x', k * 7919) FROM n;
  )sql");
  auto app = std::make_unique<main::TiApp>("ti.db", std::move(*db), gui::legacy_dark());
  // The store holds 1000 items, so the items table shows a quarter of them, while the IOC limit
  // takes in every IOC row.
  app->lists.items_limit = 250;
  app->lists.ioc_limit = 1000;
  main::load_lists_here(*app);
  return app;
}

// Draws one whole frame of `app` per iteration.
void draw_frames(benchmark::State& state, main::TiApp& app) {
  ImGuiIO& io = ImGui::GetIO();
  // Each iteration is one full frame: start, build every window of the app, then render into the
  // toolkit's draw lists.
  for (auto _ : state) {
    // The toolkit expects a positive time step each frame, so it is set on every pass, as a 60 Hz
    // display would set it.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    gui::Frame frame{gui::Clock::now()};
    main::update_frame(app, frame);
    ImGui::Render();
  }
}

// The context is declared before the app, so the app is destroyed first while the toolkit context
// it drew into still exists.
void run_frames(benchmark::State& state, gui::ViewTab tab, std::string filter) {
  const gui::HeadlessContext context(ImVec2(1460.0f, 670.0f));
  const auto owned = full_app();
  main::TiApp& app = *owned;
  app.shell.tab = tab;
  // An empty filter draws the IOC table unfiltered.
  app.lists.ioc_filter = std::move(filter);
  draw_frames(state, app);
}

// The Actors tab with an actor of 91 techniques, names and tactics as long as ATT&CK has them.
void actor_detail_91(benchmark::State& state) {
  const gui::HeadlessContext context(ImVec2(1460.0f, 670.0f));
  const auto owned = full_app();
  // The reference tables go into the app's own connection, so the actor query below and the drawn
  // tab both see actor 1 and its 91 linked techniques.
  main::TiApp& app = *owned;
  (void)db::init_ref_schema(*app.shell.conn);
  (void)app.shell.conn->exec(R"sql(
    INSERT INTO ref_actors (id, canonical_name, origin_country, active) VALUES (1, 'APT28', 'Russia', 1);
    WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 91)
    INSERT INTO ref_techniques (technique_id, technique_name, tactic)
      SELECT printf('T%04d.%03d', 1000 + k, k),
             'Exfiltration Over Alternative Protocol: Exfiltration Over Encrypted Channel ' || k,
             CASE k % 3 WHEN 0 THEN 'Defense Evasion, Persistence, Privilege Escalation, Initial Access'
                        ELSE 'Command and Control' END FROM n;
    INSERT INTO ref_actor_techniques (actor_id, technique_id) SELECT 1, technique_id FROM ref_techniques;
  )sql");
  app.actors.selected_id = 1;
  // The detail is loaded here once, outside the timed loop, so each iteration times drawing it and
  // not querying it.
  app.actors.detail = ref_intel_ui::query_actor_detail(*app.shell.conn, 1).value().value();
  app.shell.tab = gui::ViewTab::actors;
  draw_frames(state, app);
}

void items_250(benchmark::State& state) { run_frames(state, gui::ViewTab::items, ""); }
void iocs_1000(benchmark::State& state) { run_frames(state, gui::ViewTab::iocs, ""); }
void iocs_1000_filtered(benchmark::State& state) { run_frames(state, gui::ViewTab::iocs, "MD5 "); }

// Each case builds its store before its timed loop, so only the frames are timed.
BENCHMARK(items_250)->Unit(benchmark::kMicrosecond);
BENCHMARK(iocs_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(iocs_1000_filtered)->Unit(benchmark::kMicrosecond);
BENCHMARK(actor_detail_91)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
