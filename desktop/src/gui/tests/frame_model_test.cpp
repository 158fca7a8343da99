/*
 * Checks the frame model's timing and scheduling rules at fixed offsets from one time point `t`:
 * how a toast fades and when it is dropped, how the pacer spaces frames, which kind of frame the
 * window needs, and how a job channel hands over its single message. Tests that need state build a
 * Shell on an in-memory database and set its toast or job slots. The others call the free
 * functions directly, so no check depends on how long the test itself takes.
 */
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "gui/frame_model.hpp"
#include "gui/job_channel.hpp"
#include "gui/job_slot.hpp"
#include "gui/shell.hpp"

namespace cti::gui {
namespace {

using std::chrono::milliseconds;

// Alpha holds at 220 until 2600 ms and then falls to zero at 3000 ms. At 2750 ms, 250 of the last
// 400 ms remain, so 220 × 250 / 400 = 137.5, shown as 137. From 3000 ms on there is no alpha at
// all.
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
    // Converts the result to std::optional<int> so it compares with the table whatever integer
    // type toast_alpha yields.
    EXPECT_EQ(alpha ? std::optional<int>(*alpha) : std::nullopt, c.alpha) << c.elapsed_ms << " ms";
  }
}

TEST(Toast, IsDroppedInTheFirstFrameAtThreeSeconds) {
  Shell shell("ti.db", db::Db::open(":memory:").value(), legacy_dark());
  const auto t = Clock::now();
  shell.toast = Toast{"Export completed", t};
  Frame early{t + milliseconds(2999)};
  // At 2999 ms the toast is still fading, so age_toast keeps it and a timed redraw is still
  // wanted.
  EXPECT_TRUE(age_toast(shell, early));
  EXPECT_TRUE(wants_timed_redraw(shell));
  Frame late{t + milliseconds(3000)};
  // At exactly 3000 ms age_toast returns false and clears the toast, and with nothing left to fade
  // no timed redraw is asked for.
  EXPECT_FALSE(age_toast(shell, late));
  EXPECT_FALSE(shell.toast);
  EXPECT_FALSE(wants_timed_redraw(shell));
}

TEST(FramePacer, SpacesInputFramesByTheDisplayAndAnimationsByAThirtieth) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const auto us = [](Clock::duration d) { return duration_cast<microseconds>(d).count(); };
  // 1/60 s truncates to 16666 µs; a zero or negative rate falls back to that 60 Hz period, and 144
  // Hz gives 6944 µs.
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
    // Before any frame_started call, the next frame is due now or earlier, even when animating.
    EXPECT_LE(pacer.next_frame(true), t) << "the first frame waits for nothing";
    pacer.frame_started(t);
    EXPECT_EQ(us(pacer.next_frame(false) - t), c.input_us) << c.refresh_hz << " Hz";
    EXPECT_EQ(us(pacer.next_frame(true) - t), c.animation_us) << c.refresh_hz << " Hz";
  }
}

// While nothing but spinners changes, the window only turns them over the kept picture; input,
// a changed frame or an outcome waiting to be taken need the whole window drawn again.
TEST(FrameKind, AnimatesOnlyWhileNothingButSpinnersChanges) {
  const auto kind = [](bool owed, bool repaint, bool waiting, bool spinning, bool kept) {
    return frame_kind(FrameNeeds{owed, repaint, waiting, spinning, kept});
  };
  // Only spinners changing over a kept picture gives an animation frame; without a kept picture it
  // is a full frame, and with nothing spinning it is none.
  EXPECT_EQ(kind(false, false, false, true, true), FrameKind::animation);
  EXPECT_EQ(kind(false, false, false, true, false), FrameKind::full); // nothing kept yet, or resized
  EXPECT_EQ(kind(false, false, false, false, true), FrameKind::none);
  // Each of owed input, a repaint or a waiting outcome forces a full frame, whatever the spinners
  // and the kept picture are.
  for (const auto& [owed, repaint, waiting] :
       {std::tuple{true, false, false}, {false, true, false}, {false, false, true}}) {
    EXPECT_EQ(kind(owed, repaint, waiting, true, true), FrameKind::full) << owed << repaint << waiting;
    EXPECT_EQ(kind(owed, repaint, waiting, false, false), FrameKind::full) << owed << repaint << waiting;
  }

  Shell shell("ti.db", db::Db::open(":memory:").value(), legacy_dark());
  JobSlot<JobResult> idle;
  JobSlot<JobResult> job;
  shell.jobs = {&idle, &job};
  EXPECT_FALSE(message_waiting(shell) || wants_timed_redraw(shell));
  auto [tx, rx] = make_channel<JobResult>();
  std::optional<std::string> applied;
  // Watching a receiver makes the job count as running: a timed redraw is wanted for its spinner,
  // but no message waits until tx sends.
  job.watch(std::move(rx), [&](Polled<JobResult> outcome) { applied = std::get<JobResult>(outcome).text; });
  EXPECT_FALSE(message_waiting(shell));
  EXPECT_TRUE(wants_timed_redraw(shell));
  // poll_jobs returns false when no slot had an outcome to apply.
  EXPECT_FALSE(poll_jobs(shell.jobs));
  tx.send(JobResult::success("done"));
  EXPECT_TRUE(message_waiting(shell));
  // poll_jobs applies the outcome through the watch callback and returns true; the slot then holds
  // nothing, so neither check asks for a frame.
  EXPECT_TRUE(poll_jobs(shell.jobs));
  EXPECT_EQ(applied, "done");
  EXPECT_FALSE(message_waiting(shell) || wants_timed_redraw(shell));
}

TEST(JobChannel, DeliversOneMessageOrReportsTheSenderGone) {
  auto [sender, receiver] = make_channel<JobResult>();
  // With the sender alive and silent, try_receive yields nothing rather than Disconnected.
  EXPECT_FALSE(receiver.try_receive());
  // Joining the sending thread first guarantees the message is in the channel before the next
  // try_receive.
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
  // Passes as long as send returns normally with no receiver left.
  late_sender.send(JobResult::failure("nobody listens"));
}

} // namespace
} // namespace cti::gui
