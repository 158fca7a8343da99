#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

// Runs `body` on a thread of its own that nobody joins; false, with "failed to spawn thread" and
// the reason on standard error, when no thread can be made. Every job thread of the program is
// started here.
using ThreadStarter = std::function<bool(std::function<void()>)>;
bool start_detached_thread(std::function<void()> body);

// Ends the program after a thread could not be started for a job.
[[noreturn]] void thread_start_failed();

// The one message of a console-program job: a success text or a failure text.
struct JobResult {
  bool ok = false;
  std::string text;

  static JobResult success(std::string text) { return {true, std::move(text)}; }
  static JobResult failure(std::string text) { return {false, std::move(text)}; }
};

} // namespace cti::gui
