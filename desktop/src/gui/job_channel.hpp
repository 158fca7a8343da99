#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cti::gui {

// A job thread ended without sending its message.
struct Disconnected {};

template <class T> using Polled = std::variant<T, Disconnected>;

// The sending end of a one-message channel; dropping it unsent disconnects the channel.
template <class T> class Sender {
public:
  explicit Sender(std::promise<T> promise) : promise_(std::move(promise)) {}

  // Sends the one message. A message to a receiver that has been dropped is discarded.
  void send(T message) { promise_.set_value(std::move(message)); }

private:
  std::promise<T> promise_;
};

// The receiving end, held by the UI thread and polled without waiting.
template <class T> class Receiver {
public:
  explicit Receiver(std::future<T> future) : future_(std::move(future)) {}

  // True once the message, or the sender's end, has come: try_receive then gives it.
  bool has_message() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  // None while nothing has arrived; else the message, or Disconnected when the sender is gone.
  std::optional<Polled<T>> try_receive() {
    if (!has_message()) {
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

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
  std::promise<T> promise;
  Receiver<T> receiver(promise.get_future());
  return {Sender<T>(std::move(promise)), std::move(receiver)};
}

// The outcome of the job watched through `rx` once it has come (its message, or Disconnected):
// the receiver is then dropped. None while nothing has come or nothing is watched.
template <class T> std::optional<Polled<T>> take_message(std::optional<Receiver<T>>& rx) {
  if (!rx) {
    return std::nullopt;
  }
  auto polled = rx->try_receive();
  if (polled) {
    rx.reset();
  }
  return polled;
}

// take_message, which also clears `running` once the outcome has come.
template <class T> std::optional<Polled<T>> take_outcome(std::optional<Receiver<T>>& rx, bool& running) {
  auto polled = take_message(rx);
  if (polled) {
    running = false;
  }
  return polled;
}

// Runs `body` on a thread of its own that nobody joins; false, with "failed to spawn thread" and
// the reason on standard error, when no thread can be made. Every job thread of the program is
// started here.
using ThreadStarter = std::function<bool(std::function<void()>)>;
bool start_detached_thread(std::function<void()> body);

// Starts `job` (a callable returning T) through `start` on a thread that owns a copy of `job`
// and the sending end; the receiving end replaces `rx`, so the result of an earlier job of this
// kind is no longer taken. A job that throws leaves the channel disconnected. False, with `rx`
// empty, when no thread could be started.
template <class T, class Job>
bool try_start_job(std::optional<Receiver<T>>& rx, Job job, const ThreadStarter& start = start_detached_thread) {
  auto [tx, receiver] = make_channel<T>();
  rx.emplace(std::move(receiver));
  // A thread body is copyable, so the sending end travels in a shared holder; it is dropped, and
  // the channel disconnected, when the body ends without sending.
  auto body = [tx = std::make_shared<Sender<T>>(std::move(tx)), job = std::move(job)]() mutable {
    try {
      tx->send(job());
    } catch (...) {
      // The sender goes unsent: the UI thread sees the worker disconnected.
    }
  };
  if (!start(std::move(body))) {
    rx.reset();
    return false;
  }
  return true;
}

// Ends the program after a thread could not be started for a job.
[[noreturn]] void thread_start_failed();

// try_start_job on a thread of its own; a thread that cannot be made ends the program.
template <class T, class Job> void start_job(std::optional<Receiver<T>>& rx, Job job) {
  if (!try_start_job(rx, std::move(job))) {
    thread_start_failed();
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

// What an export sends: the status text it ends with, and the folder to open in the file
// manager when it succeeded.
struct ExportOutcome {
  std::string status;
  std::optional<std::filesystem::path> folder;
};

// What the techniques job sends: the technique lines, or a failure text.
using TechniquesOutcome = std::variant<std::vector<std::string>, std::string>;

} // namespace cti::gui
