#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility> // before Asio's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/intrusive/list.hpp>

#include "taxii/access.hpp"
#include "taxii/answer.hpp"
#include "taxii/objects.hpp"
#include "taxii/server.hpp"
#include "taxii/workers.hpp"

// One client connection of the TAXII server, and the server's count of them.
namespace cti::taxii {

struct ServerContext;

// A connection's place in the order of those waiting for their client.
using WaitingHook = boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

// A connection, serving its requests one after the other until the client closes it, one of
// its time bounds ends it, or the server closes it. Everything it does runs on its socket's
// executor, the one event loop thread it was given.
class Connection : public std::enable_shared_from_this<Connection>, public WaitingHook {
public:
  // `socket`, already counted in by `context.connections.admit()`; the connection counts itself
  // on `loop_load` while it lives.
  Connection(boost::asio::ip::tcp::socket socket, ServerContext& context, std::atomic<std::size_t>& loop_load);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Starts serving.
  void start();
  // Closes the socket at once, and counts the connection out; what the connection awaits ends
  // with an error. On its loop only.
  void close();
  // Has `close` run on the connection's loop; callable from any thread.
  void close_soon();

private:
  using Clock = std::chrono::steady_clock;
  using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
  enum class BodyEnd { dropped, too_large, malformed, gone };

  boost::asio::awaitable<void> serve();
  boost::asio::awaitable<bool> serve_request(bool last);
  boost::asio::awaitable<bool> read_some(std::size_t size);
  boost::asio::awaitable<BodyEnd> drop_body(RequestParser& parser);
  boost::asio::awaitable<bool> send(const Answer& answer, bool head_request, bool closing);
  boost::asio::awaitable<bool> write(std::string_view head, std::string_view body);
  boost::asio::awaitable<void> linger();
  // Closes the connection at `deadline` unless expire_at or disarm is called again before.
  void expire_at(Clock::time_point deadline);
  void disarm();
  void set_timer(Clock::time_point expiry);
  std::string_view received() const;

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timer_set_ = false; // a wait of timer_ is pending
  boost::beast::flat_buffer buffer_;
  ServerContext& context_;
  std::atomic<std::size_t>& loop_load_;
  bool open_ = true;
  friend class Connections;
  bool counted_ = true; // guarded by the mutex of Connections
};

// The open connections, and which of them wait for their client (for a request, the rest of
// one, or its close), longest-waiting first. Used from every thread of the event loop.
class Connections {
public:
  explicit Connections(std::size_t cap) : cap_(cap) {}

  // Counts one more connection in; at the cap, the connection that has waited longest is
  // closed first. False, and nothing counted, when every open connection is busy.
  bool admit();
  // Closes the connection that has waited longest; false when none waits.
  bool close_longest_waiting();
  // Counts `connection` out, once, whether it ends by itself or was closed.
  void left(Connection& connection);
  // Puts `connection` last in the waiting order.
  void waiting(Connection& connection);
  // Takes `connection` out of the waiting order.
  void busy(Connection& connection);

private:
  bool close_longest_waiting_locked();

  std::mutex mutex_;
  boost::intrusive::list<Connection, boost::intrusive::constant_time_size<false>> waiting_;
  std::size_t open_ = 0;
  std::size_t cap_;
};

// What every connection of a server shares; outlives them all.
struct ServerContext {
  std::shared_ptr<const TaxiiState> state;
  ErrorLine error_line;
  ServerOptions options;
  std::string keep_alive; // the Keep-Alive header's value
  Workers& workers;
  Connections connections;
};

} // namespace cti::taxii
