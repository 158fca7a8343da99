#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/job_channel.hpp"

namespace cti::gui {

// One kind of job as the frame loop sees it, whatever its message: whether one is in flight,
// whether its outcome waits, and the poll that applies it. Each feature keeps its slots with
// its own state; the window polls every slot of the program once a frame, through one list.
class AnyJobSlot {
public:
  AnyJobSlot() = default;
  AnyJobSlot(const AnyJobSlot&) = delete;
  AnyJobSlot& operator=(const AnyJobSlot&) = delete;

  // A job is in flight: started, its outcome not taken yet.
  virtual bool running() const = 0;
  // Its outcome (the message, or its thread's end without one) has come and waits to be taken.
  virtual bool message_waiting() const = 0;
  // Takes the outcome once it has come and applies it; true when it did, so the window shows it.
  virtual bool poll() = 0;

  // Said on the status line while a job runs; none when empty.
  std::string note;
  // The failure text of the last job of this kind, where the feature shows one.
  std::optional<std::string> error;

protected:
  ~AnyJobSlot() = default;
};

// The slot of a job that sends a T. A slot with a job in flight holds what applies its
// outcome, given when the job started, which refers to the states it changes: those states,
// like the slot, stay where they are while the window runs.
template <class T> class JobSlot final : public AnyJobSlot {
public:
  // What is done with the outcome once it is taken: the message, or Disconnected when the
  // job's thread ended without sending one.
  using Apply = std::function<void(Polled<T>)>;

  JobSlot() = default;
  explicit JobSlot(std::string_view running_note) { note = running_note; }

  bool running() const override { return rx_.has_value(); }
  bool message_waiting() const override { return rx_ && rx_->has_message(); }

  bool poll() override {
    if (!rx_) {
      return false;
    }
    auto outcome = rx_->try_receive();
    if (!outcome) {
      return false;
    }
    // Taken out first: applying an outcome may start the next job of this slot.
    Apply apply = std::exchange(apply_, nullptr);
    rx_.reset();
    apply(std::move(*outcome));
    return true;
  }

  // Watches `receiver` in place of the job in flight, whose outcome is then never taken;
  // `apply` is given the outcome once it comes.
  void watch(Receiver<T> receiver, Apply apply) {
    rx_.emplace(std::move(receiver));
    apply_ = std::move(apply);
  }

  // Starts `job` (a callable returning T) through `start` on a thread that owns a copy of it and
  // the sending end, in place of the job in flight; a job that throws leaves the channel
  // disconnected. False, with nothing in flight, when no thread could be started.
  template <class Job> bool try_start(Job job, Apply apply, const ThreadStarter& start = start_detached_thread) {
    auto [tx, receiver] = make_channel<T>();
    watch(std::move(receiver), std::move(apply));
    // A thread body is copyable, so the sending end travels in a shared holder; it is dropped,
    // and the channel disconnected, when the body ends without sending.
    auto body = [tx = std::make_shared<Sender<T>>(std::move(tx)), job = std::move(job)]() mutable {
      try {
        tx->send(job());
      } catch (...) {
        // The sender goes unsent: the UI thread sees the worker disconnected.
      }
    };
    if (!start(std::move(body))) {
      drop();
      return false;
    }
    return true;
  }

  // try_start; a thread that cannot be made ends the program.
  template <class Job> void start(Job job, Apply apply, const ThreadStarter& starter = start_detached_thread) {
    if (!try_start(std::move(job), std::move(apply), starter)) {
      thread_start_failed();
    }
  }

  // Stops watching the job in flight: its outcome is never taken.
  void drop() {
    rx_.reset();
    apply_ = nullptr;
  }

private:
  std::optional<Receiver<T>> rx_;
  Apply apply_;
};

// The slots of the whole program, in the order the frame polls them.
using JobSlots = std::span<AnyJobSlot* const>;

// Polls every slot of `slots` in order; true when one applied an outcome.
bool poll_jobs(JobSlots slots);

// True while a job of `slots` is in flight.
bool any_running(JobSlots slots);

// True when the outcome of a job of `slots` has come and waits to be taken.
bool any_waiting(JobSlots slots);

// The notes of the jobs of `slots` in flight, in order.
std::vector<std::string> running_notes(JobSlots slots);

} // namespace cti::gui
