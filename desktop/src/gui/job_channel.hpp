#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace cti::gui {

// A job thread ended without sending its message.
struct Disconnected {};

template <class T>
using Polled = std::variant<T, Disconnected>;

// The sending end of a one-message channel; dropping it unsent disconnects the channel.
template <class T>
class Sender {
public:
  explicit Sender(std::promise<T> promise) : promise_(std::move(promise)) {}

  // Sends the one message. A message to a receiver that has been dropped is discarded.
  void send(T message) { promise_.set_value(std::move(message)); }

private:
  std::promise<T> promise_;
};

// The receiving end, held by the UI thread and polled without waiting.
template <class T>
class Receiver {
public:
  explicit Receiver(std::future<T> future) : future_(std::move(future)) {}

  // None while nothing has arrived; else the message, or Disconnected when the sender is gone.
  std::optional<Polled<T>> try_receive() {
    if (future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return std::nullopt;
    }
    try {
      return Polled<T>(future_.get());
    } catch (const std::future_error&) {
      return Polled<T>(Disconnected{});
    }
  }

private:
  std::future<T> future_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  std::promise<T> promise;
  Receiver<T> receiver(promise.get_future());
  return {Sender<T>(std::move(promise)), std::move(receiver)};
}

// The outcome of the job watched through `rx` once it has come (its message, or Disconnected):
// the receiver is then dropped and `running` cleared. None while nothing has come or nothing is
// watched.
template <class T> std::optional<Polled<T>> take_outcome(std::optional<Receiver<T>>& rx, bool& running) {
  if (!rx) {
    return std::nullopt;
  }
  auto polled = rx->try_receive();
  if (polled) {
    rx.reset();
    running = false;
  }
  return polled;
}

// Ends the program when no thread can be made for a job: "failed to spawn thread" and the
// reason on standard error.
[[noreturn]] void thread_start_failed(const std::system_error& error);

// Starts `job` (a callable returning T) on a detached thread of its own that owns `job` and the
// sending end; the receiving end replaces `rx`, so the result of an earlier job of this kind is
// no longer taken. A job that throws leaves the channel disconnected.
template <class T, class Job> void start_job(std::optional<Receiver<T>>& rx, Job job) {
  auto [tx, receiver] = make_channel<T>();
  rx.emplace(std::move(receiver));
  try {
    std::thread([tx = std::move(tx), job = std::move(job)]() mutable {
      try {
        tx.send(job());
      } catch (...) {
        // The sender goes unsent: the UI thread sees the worker disconnected.
      }
    }).detach();
  } catch (const std::system_error& error) {
    thread_start_failed(error);
  }
}

// The one message of a console-program job: a success text or a failure text.
struct JobResult {
  bool ok = false;
  std::string text;

  static JobResult success(std::string text) { return {true, std::move(text)}; }
  static JobResult failure(std::string text) { return {false, std::move(text)}; }
};

// What the summary job sends: the result for the item it ran on.
struct SummaryResult {
  std::int64_t item_id = 0;
  JobResult result;
};

// The release document of the update check.
struct UpdateInfo {
  std::string version;
  std::string download_url;
  std::optional<std::string> changelog_url;
  std::optional<std::string> notes;
};

// What the update check sends: the document, or a failure text.
using UpdateOutcome = std::variant<UpdateInfo, std::string>;

// What the techniques job sends: the technique lines, or a failure text.
using TechniquesOutcome = std::variant<std::vector<std::string>, std::string>;

} // namespace cti::gui
