#include <gtest/gtest.h>

#include <thread>

#include "db/schema.hpp"
#include "gui/frame_model.hpp"
#include "gui/job_channel.hpp"
#include "gui/ti_app.hpp"

namespace cti::gui {
namespace {

using std::chrono::milliseconds;

TEST(Toast, HoldsThenFadesOverTheLastFourTenths) {
  const struct {
    int elapsed_ms;
    std::optional<int> alpha;
  } cases[] = {
      {0, 220},   {2600, 220}, {2750, 137},          {2800, 110},
      {2900, 55}, {2999, 0},   {3000, std::nullopt}, {5000, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto alpha = toast_alpha(milliseconds(c.elapsed_ms));
    EXPECT_EQ(alpha ? std::optional<int>(*alpha) : std::nullopt, c.alpha) << c.elapsed_ms << " ms";
  }
}

TEST(Toast, IsDroppedInTheFirstFrameAtThreeSeconds) {
  auto db = db::Db::open(":memory:");
  TiApp app("ti.db", std::move(*db), legacy_dark());
  const auto t = Clock::now();
  app.toast = Toast{"Export completed", t};
  Frame early{t + milliseconds(2999)};
  EXPECT_TRUE(age_toast(app, early));
  EXPECT_TRUE(wants_timed_redraw(app));
  Frame late{t + milliseconds(3000)};
  EXPECT_FALSE(age_toast(app, late));
  EXPECT_FALSE(app.toast);
  EXPECT_FALSE(wants_timed_redraw(app));
}

TEST(FramePacer, SpacesInputFramesByTheDisplayAndAnimationsByAThirtieth) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const auto us = [](Clock::duration d) { return duration_cast<microseconds>(d).count(); };
  EXPECT_EQ(us(display_period(60)), 16666);
  EXPECT_EQ(us(display_period(0)), 16666);
  EXPECT_EQ(us(display_period(-1)), 16666);
  EXPECT_EQ(us(display_period(144)), 6944);

  const struct {
    int refresh_hz;
    long input_us;
    long animation_us;
  } cases[] = {{60, 16666, 33333}, {144, 6944, 33333}, {30, 33333, 33333}, {24, 41666, 41666}};
  for (const auto& c : cases) {
    FramePacer pacer(display_period(c.refresh_hz));
    const auto t = Clock::now();
    EXPECT_LE(pacer.next_frame(true), t) << "the first frame waits for nothing";
    pacer.frame_started(t);
    EXPECT_EQ(us(pacer.next_frame(false) - t), c.input_us) << c.refresh_hz << " Hz";
    EXPECT_EQ(us(pacer.next_frame(true) - t), c.animation_us) << c.refresh_hz << " Hz";
  }
}

TEST(FirstFrame, ReloadsTheItemsOnceAndAsksForAnotherFrame) {
  auto db = db::Db::open(":memory:");
  ASSERT_TRUE(db::init_schema(*db));
  ASSERT_TRUE(db->exec("INSERT INTO items (source, source_url, item_url) VALUES ('A', 'https://a/', 'https://a/1')"));
  TiApp app("ti.db", std::move(*db), legacy_dark());
  Frame first{Clock::now()};
  run_first_frame(app, first);
  EXPECT_TRUE(app.first_frame_done && first.repaint);
  EXPECT_EQ(app.item_total, 1);
  EXPECT_EQ(app.item_rows.size(), 1u);
  Frame second{Clock::now()};
  run_first_frame(app, second);
  EXPECT_FALSE(second.repaint);
}

TEST(JobChannel, DeliversOneMessageOrReportsTheSenderGone) {
  auto [sender, receiver] = make_channel<JobResult>();
  EXPECT_FALSE(receiver.try_receive());
  std::thread([s = std::move(sender)]() mutable { s.send(JobResult::success("done")); }).join();
  auto got = receiver.try_receive();
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<JobResult>(*got));
  EXPECT_EQ(std::get<JobResult>(*got).text, "done");

  auto [lost_sender, lost_receiver] = make_channel<JobResult>();
  { auto dropped = std::move(lost_sender); }
  auto gone = lost_receiver.try_receive();
  ASSERT_TRUE(gone);
  EXPECT_TRUE(std::holds_alternative<Disconnected>(*gone));

  // A receiver dropped first: the late message is discarded quietly.
  auto [late_sender, late_receiver] = make_channel<JobResult>();
  { auto dropped = std::move(late_receiver); }
  late_sender.send(JobResult::failure("nobody listens"));
}

} // namespace
} // namespace cti::gui
