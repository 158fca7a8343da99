#include "taxii/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "taxii/connection.hpp"
#include "text/terminal.hpp"
#include "util/time.hpp"

namespace cti::taxii {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

unsigned thread_count(unsigned asked) { return asked != 0 ? asked : std::max(2U, std::thread::hardware_concurrency()); }

std::string keep_alive_value(const ServerOptions& options) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(options.idle_timeout).count();
  return fmt::format("timeout={}, max={}", seconds, options.max_requests);
}

bool out_of_descriptors(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

} // namespace

std::size_t raise_open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
    return 1024;
  }
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      files = raised;
    }
  }
  return files.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(files.rlim_cur);
}

std::size_t connection_cap(std::size_t open_files, const ServerOptions& options) {
  // A database read holds its file, its log and its shared-memory index open.
  const std::size_t reserved = 64 + 4 * std::size_t{thread_count(options.workers)};
  return open_files > 2 * reserved ? open_files - reserved : std::max<std::size_t>(1, open_files / 2);
}

// One event loop per thread: a connection stays on the loop that took it, so its steps never
// wait for a thread of another.
struct Loop {
  std::atomic<std::size_t> connections = 0; // outlives them, which count themselves on it
  EventLoop loop;
};

std::vector<std::unique_ptr<Loop>> make_loops(unsigned count) {
  std::vector<std::unique_ptr<Loop>> loops;
  for (unsigned i = 0; i < count; ++i) {
    loops.push_back(std::make_unique<Loop>());
  }
  return loops;
}

struct Server::Impl {
  Impl(std::shared_ptr<const TaxiiState> state, ErrorLine error_line, const ServerOptions& options)
      : held_answers(options.max_held_answers),
        workers(thread_count(options.workers), options.max_waiting_reads, held_answers, options.page_bytes),
        context{std::move(state), std::move(error_line),
                options,          keep_alive_value(options),
                workers,          Connections(options.max_connections),
                held_answers},
        loops(make_loops(thread_count(options.threads))) {
    held_answers.when_room([this] { workers.dispatch(); });
  }

  // Destroyed in reverse: the acceptor, the loops with the connections that still wait on
  // them, then the context those count themselves out of, the workers they drop their reads
  // with, and the budget. The workers are shut down before, while their waiting reads can still
  // be dropped with the connections' sockets.
  HeldAnswers held_answers;
  Workers workers;
  ServerContext context;
  // Connections turned away at the cap whose clients are still being read; counted by them, so it
  // outlives the loops.
  static constexpr std::size_t k_max_turned_away = 32;
  std::atomic<std::size_t> turned_away = 0;
  std::vector<std::unique_ptr<Loop>> loops;
  tcp::acceptor acceptor{loops.front()->loop.io};

  // The loop serving the fewest connections.
  Loop& least_busy_loop() {
    return **std::min_element(loops.begin(), loops.end(),
                              [](const auto& a, const auto& b) { return a->connections < b->connections; });
  }

  // Takes each new connection onto the loop that serves the fewest, until the acceptor closes.
  asio::awaitable<void> accept() {
    asio::steady_timer pause(acceptor.get_executor());
    while (acceptor.is_open()) {
      error_code ec;
      Loop& loop = least_busy_loop();
      tcp::socket socket = co_await acceptor.async_accept(loop.loop.io, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) {
        co_return;
      }
      if (ec) {
        if (out_of_descriptors(ec) && !context.connections.close_longest_idle()) {
          // Every descriptor is held by a busy connection: try again once one may have ended.
          pause.expires_after(std::chrono::milliseconds(50));
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        continue;
      }
      // At the cap with no connection idle, the new one is told to come back later: no request
      // under way is cut to make room.
      if (!context.connections.admit()) {
        turn_away(std::move(socket));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Connection>(std::move(socket), context, loop.connections)->start();
    }
  }

  // Answers 503 on `socket` and closes it. What the client sends meanwhile is read and dropped
  // until it closes too, for a moment at most, so that its unread request does not reset the
  // connection under the answer; past a few such waits at once, the socket closes at once.
  void turn_away(tcp::socket socket) {
    static const std::string k_busy = answer_head(Answer{503, {}, {}}, Framing{true, {}});
    error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(k_busy), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec || turned_away >= k_max_turned_away) {
      std::array<char, 4096> unread{};
      while (socket.read_some(asio::buffer(unread), ec) > 0) {
      }
      return;
    }
    // On the loop the socket was accepted onto, like every other step of its connection.
    auto away = std::make_shared<TurnedAway>(std::move(socket), turned_away);
    asio::post(away->socket.get_executor(), [away] { away->start(); });
  }

  // A connection turned away, read until its client closes or its timer ends it.
  struct TurnedAway : std::enable_shared_from_this<TurnedAway> {
    TurnedAway(tcp::socket turned, std::atomic<std::size_t>& counted_on)
        : socket(std::move(turned)), timer(socket.get_executor()), count(counted_on) {
      ++count;
    }
    TurnedAway(const TurnedAway&) = delete;
    TurnedAway& operator=(const TurnedAway&) = delete;
    ~TurnedAway() { --count; }

    void start() {
      timer.expires_after(std::chrono::seconds(1));
      timer.async_wait([self = shared_from_this()](const error_code& waited) {
        if (!waited) {
          error_code ignored;
          self->socket.close(ignored);
        }
      });
      drain();
    }

    void drain() {
      socket.async_read_some(asio::buffer(unread), [self = shared_from_this()](const error_code& ec, std::size_t) {
        if (ec) {
          self->timer.cancel();
        } else {
          self->drain();
        }
      });
    }

    tcp::socket socket;
    asio::steady_timer timer;
    std::atomic<std::size_t>& count;
    std::array<char, 4096> unread{};
  };

  // Ends the serving with `what` as its failure, unless one came first.
  void failed(std::string what) {
    {
      std::lock_guard lock(failure_mutex);
      if (!failure) {
        failure = std::move(what);
      }
    }
    stop();
  }

  // Runs `loop` until the serving stops; a throw there ends the serving.
  void run_loop(Loop& loop) {
    try {
      loop.loop.io.run();
    } catch (const std::exception& e) {
      failed(fmt::format("an event loop of the server failed: {}", e.what()));
    } catch (...) {
      failed("an event loop of the server failed: unknown failure");
    }
  }

  void stop() {
    for (const auto& loop : loops) {
      loop->loop.io.stop();
    }
  }

  // On the acceptor's loop: no new connection is taken, and the serving ends once the
  // connections have all gone or the drain time has passed.
  void start_draining() {
    if (draining) {
      return;
    }
    draining = true;
    error_code ignored;
    acceptor.close(ignored);
    context.connections.drain();
    asio::co_spawn(acceptor.get_executor(), end_when_drained(), asio::detached);
  }

  asio::awaitable<void> end_when_drained() {
    const auto deadline = std::chrono::steady_clock::now() + context.options.drain_time;
    asio::steady_timer pause(acceptor.get_executor());
    while (live_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
      // Only answers their clients still take hold the server.
      context.held_answers.close_stopped(context.options.drain_stall);
      pause.expires_after(std::chrono::milliseconds(20));
      error_code ignored;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Those left are still moving: a stalled answer has been cut already.
    if (const std::size_t left = live_connections(); left > 0) {
      failed(fmt::format("{} {} still moving {} cut: once told to stop, the server waits at most {} for the answers "
                         "under way",
                         left, left == 1 ? "answer" : "answers", left == 1 ? "was" : "were",
                         time::duration_text(context.options.drain_time)));
    } else {
      stop();
    }
  }

  std::size_t live_connections() const {
    std::size_t live = 0;
    for (const auto& loop : loops) {
      live += loop->connections;
    }
    return live;
  }

  std::mutex failure_mutex;
  std::optional<std::string> failure; // guarded by failure_mutex
  bool draining = false;              // on the acceptor's loop
  // The signal that drains the server; on the acceptor's loop, which it must not outlive.
  std::optional<asio::signal_set> drain_signal;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->stop();
  impl_->workers.shutdown();
}

Result<std::unique_ptr<Server>> Server::listen(const BindAddress& address, std::shared_ptr<const TaxiiState> state,
                                               std::ostream& err, const ServerOptions& options) {
  auto error_line = [&err, mutex = std::make_shared<std::mutex>()](const std::string& line) {
    std::lock_guard lock(*mutex);
    err << text::terminal_safe(line) << '\n';
    err.flush();
  };
  auto impl = std::make_unique<Impl>(std::move(state), std::move(error_line), options);
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address(address.host, ec), address.port);
  tcp::acceptor& acceptor = impl->acceptor;
  // Address reuse lets a restart bind while old connections linger in TIME_WAIT; the port is
  // never shared with another listening socket.
  if (!ec) {
    acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  }
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return fail(fmt::format("cannot listen on {}: {}", address.canonical, ec.message()));
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

Result<void> Server::run() {
  Impl& impl = *impl_;
  asio::co_spawn(impl.acceptor.get_executor(), impl.accept(), [&impl](const std::exception_ptr& thrown) {
    if (!thrown) {
      return;
    }
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      impl.failed(fmt::format("the server stopped accepting connections: {}", e.what()));
    } catch (...) {
      impl.failed("the server stopped accepting connections: unknown failure");
    }
  });
  {
    std::vector<std::jthread> others;
    for (std::size_t i = 1; i < impl.loops.size(); ++i) {
      others.emplace_back([&impl, loop = impl.loops[i].get()] { impl.run_loop(*loop); });
    }
    impl.run_loop(*impl.loops.front());
  }
  std::lock_guard lock(impl.failure_mutex);
  if (impl.failure) {
    return fail(*impl.failure);
  }
  return {};
}

void Server::stop() { impl_->stop(); }

void Server::drain() {
  asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->start_draining(); });
}

void Server::drain_on_signal(int signal_number) {
  Impl& impl = *impl_;
  impl.drain_signal.emplace(impl.acceptor.get_executor(), signal_number);
  impl.drain_signal->async_wait([&impl](const error_code& ec, int) {
    if (!ec) {
      impl.start_draining();
    }
  });
}

} // namespace cti::taxii
