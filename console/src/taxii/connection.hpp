#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility> // before Asio's awaitable.hpp, which uses std::exchange without it
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/intrusive/list.hpp>

#include "taxii/access.hpp"
#include "taxii/answer.hpp"
#include "taxii/objects.hpp"
#include "taxii/request_head.hpp"
#include "taxii/server.hpp"
#include "taxii/workers.hpp"

// One client connection of the TAXII server, and the server's count of them.
namespace cti::taxii {

struct ServerContext;

struct IdleTag;
struct HoldingTag;
// A connection's place in the order of the idle ones, and in that of those holding an answer
// their client has not taken. Unlinked by their owners under their mutexes, never by a hook.
using IdleHook = boost::intrusive::list_base_hook<boost::intrusive::tag<IdleTag>,
                                                  boost::intrusive::link_mode<boost::intrusive::safe_link>>;
using HoldingHook = boost::intrusive::list_base_hook<boost::intrusive::tag<HoldingTag>,
                                                     boost::intrusive::link_mode<boost::intrusive::safe_link>>;

// A connection, serving its requests one after the other until the client closes it, one of
// its time bounds ends it, or the server closes it. Everything it does runs on its socket's
// executor, the one event loop thread it was given.
class Connection : public std::enable_shared_from_this<Connection>, public IdleHook, public HoldingHook {
public:
  // `socket`, already counted in by `context.connections.admit()`; the connection counts itself
  // on `loop_load` while it is open.
  Connection(boost::asio::ip::tcp::socket socket, ServerContext& context, std::atomic<std::size_t>& loop_load);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Starts serving.
  void start();
  // Closes the socket at once, and counts the connection out; what the connection awaits ends
  // with an error. A socket still holding answer bytes its client has not taken is reset, which
  // frees them at once. On its loop only.
  void close();
  // Has `close` run on the connection's loop; callable from any thread.
  void close_soon();
  // The same, unless by then a request has begun on the connection: that one is answered, and
  // the connection closes after it.
  void close_soon_if_idle();
  // True when the socket holds nothing to read and nothing unacknowledged to send, so closing
  // it cuts no request and no answer; callable from any thread while the connection is open.
  bool quiet() const;

private:
  using Clock = std::chrono::steady_clock;
  enum class BodyEnd { dropped, too_large, malformed, gone };
  // A request not answered: the status it is refused with, after which the connection closes,
  // or none when the connection ends without an answer.
  struct Refusal {
    std::optional<int> status;
  };
  // An answer, with the claim on the server's budget of the page it holds, if it is one.
  struct Reply {
    Answer answer;
    Claim claim;
  };

  boost::asio::awaitable<void> serve();
  boost::asio::awaitable<bool> serve_request(bool last);
  boost::asio::awaitable<std::variant<RequestHead, Refusal>> read_request(RequestParser& parser, bool last);
  boost::asio::awaitable<std::optional<Reply>> answer_request(const RequestHead& head);
  boost::asio::awaitable<std::optional<Reply>> read_page(ObjectsRead read);
  // Hands `read` to the workers; `done` receives the page, or none when the client has gone.
  template <class Handler> void start_read(ObjectsRead read, Handler done);
  // While a page is read: the client's close is watched for, so that the page is dropped.
  void watch_client(std::uint64_t watch);
  void client_stirred(std::uint64_t watch);
  // Once the client has ended its side: the answer's first bytes are sent ahead, and the reset
  // with which a client that has closed its socket answers them is watched for.
  bool send_ahead();
  void watch_reset(std::uint64_t watch);
  boost::asio::awaitable<bool> read_some(std::size_t size);
  boost::asio::awaitable<BodyEnd> drop_body(RequestParser& parser);
  boost::asio::awaitable<bool> send(Reply reply, bool head_request, bool closing);
  boost::asio::awaitable<bool> write(std::string_view head, std::string_view body, Claim claim = {});
  boost::asio::awaitable<void> refuse(int status);
  boost::asio::awaitable<void> linger();
  // Closes the connection at `deadline` unless expire_at or disarm is called again before; an
  // answer still on its way to the client then holds it open for as long as it moves.
  void expire_at(Clock::time_point deadline);
  void disarm();
  // Sets the timer for the next moment it must look: the deadline, or the next check of an
  // answer on its way.
  void arm();
  void set_timer(Clock::time_point expiry);
  void on_timer();
  // Starts watching the progress of the answers on their way, unless it is watched already.
  void watch_progress();
  // Whether the client has answer bytes still to take: being written, or left in the socket.
  bool answer_on_its_way() const;
  // The bytes of answers the client has taken on this connection.
  std::uint64_t taken_by_client() const;
  std::string_view received() const;

  boost::asio::ip::tcp::socket socket_;
  const int fd_; // the socket's, for quiet() on other threads
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timer_set_ = false; // a wait of timer_ is pending
  boost::beast::flat_buffer buffer_;
  ServerContext& context_;
  std::atomic<std::size_t>& loop_load_;
  bool open_ = true;
  bool request_under_way_ = false; // from a request's first byte to its answer
  bool writing_ = false;           // an answer is being handed to the socket
  // The read of the page being waited for; the workers own it, and with it this connection's
  // coroutine until they give the page.
  std::weak_ptr<Workers::Read> reading_;
  std::uint64_t watch_ = 0;  // which wait for the client's close is the current one
  bool watching_ = false;    // while a page is read
  std::uint64_t handed_ = 0; // bytes of answers the socket has taken
  // Bytes of the next answer's head (of k_answer_start) sent while its page was read.
  std::size_t sent_ahead_ = 0;
  // The last look at the progress of the answers on their way: when, and what their client had
  // taken by then. None while nothing is watched.
  struct Progress {
    Clock::time_point at;
    std::uint64_t taken = 0;
  };
  std::optional<Progress> progress_;
  friend class Connections;
  friend class HeldAnswers;
  bool counted_ = true; // guarded by the mutex of Connections
  // The answer held for the client, when it began to be held, and what the client has taken of
  // it since; guarded by the mutex of HeldAnswers.
  std::size_t held_ = 0;
  Clock::time_point held_since_;
  std::size_t taken_ = 0;
  Clock::time_point last_taken_; // when its client last took some of it, or it began to be held
};

// The open connections, and which of them are idle, longest-waiting first: waiting for the first
// byte of their next request, or for their client to close after the last answer. Used from
// every thread of the event loop.
class Connections {
public:
  explicit Connections(std::size_t cap) : cap_(cap) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Counts one more connection in; at the cap, the idle connection that has waited longest is
  // closed first. False, and nothing counted, when no connection can be closed without cutting
  // a request or an answer.
  bool admit();
  // Closes the idle connection that has waited longest; false when none can be.
  bool close_longest_idle();
  // Counts `connection` out and takes it out of the idle order, once, whether it ends by itself
  // or was closed.
  void left(Connection& connection);
  // Puts `connection` last in the idle order, unless it has been counted out; false, and nothing
  // done, once the server is draining.
  bool idle(Connection& connection);
  // Takes `connection` out of the idle order for a request under way; false when it has been
  // counted out meanwhile, and must close after answering it.
  bool busy(Connection& connection);

  // From now on no connection waits for a further request: the idle ones that are quiet close,
  // and every other closes after the answer it is sending or about to send.
  void drain();
  // True once `drain` has been called; callable from any thread.
  bool draining() const { return draining_; }

private:
  bool close_longest_idle_locked();

  std::mutex mutex_;
  boost::intrusive::list<Connection, boost::intrusive::base_hook<IdleHook>> idle_;
  std::size_t open_ = 0;
  std::size_t cap_;
  std::atomic<bool> draining_ = false; // set under mutex_
};

// How long a client may take nothing of its answer before the answer counts as unread, and
// makes room for a page another client waits for.
inline constexpr std::chrono::seconds k_unread_after{1};

// The answers that connections hold for clients that have not taken them yet (what the
// socket's send buffer took at once is not held), and the pages being built, which count
// against the same `bound` with what each holds as it grows. Past it, the connections whose
// clients have taken the fewest bytes a second since their answer began to be held are closed,
// the longest held first among equals: clients that do not read cost the server a bounded amount
// of memory, and never the answer of a client that keeps reading. A page begins, or grows, only
// while the pages being built and the answers held leave room for it, answers whose clients have
// stopped taking them (for k_unread_after) closed to make it, or when no other is being built: so
// all of them stay within the bound, but for one page alone larger than the room left. A page
// whose first object needs more than there is waits for room, and no page begins meanwhile.
// Used from every thread of the event loop and of the workers.
class HeldAnswers final : public PageBudget {
public:
  explicit HeldAnswers(std::size_t bound) : bound_(bound) {}
  HeldAnswers(const HeldAnswers&) = delete;
  HeldAnswers& operator=(const HeldAnswers&) = delete;

  // `connection` holds an answer of `bytes` (one at a time) until `release`.
  void hold(Connection& connection, std::size_t bytes);
  // The client of `connection` has taken `bytes` more of the answer held.
  void took(Connection& connection, std::size_t bytes);
  void release(Connection& connection);
  // Closes the connections whose clients have taken nothing of their answers for `quiet`.
  void close_stopped(std::chrono::milliseconds quiet);

  bool claim(std::size_t bytes) override;
  bool grow(std::size_t taken, std::size_t bytes) override;
  bool wait(std::size_t taken, std::size_t bytes, const std::stop_token& stop) override;
  void unclaim(std::size_t bytes) override;
  // `room` is called, outside the lock, whenever bytes are given back; set before any is held.
  void when_room(std::function<void()> room) { room_ = std::move(room); }

private:
  // Whether `bytes` more fit beside the answers held and the pages being built, answers whose
  // clients have stopped taking them closed to make room, or no page but one that has taken
  // `own` is being built.
  bool room_locked(std::size_t bytes, std::size_t own);
  // Tells the pages waiting for room that some has been given back.
  void room_made_locked();
  // Closes `holder` and gives back what it held.
  void let_go_locked(Connection& holder);
  // Of the connections whose clients have taken nothing of their answers for `quiet`, the one
  // that has held its answer longest.
  Connection* longest_stopped_locked(std::chrono::steady_clock::time_point now, std::chrono::milliseconds quiet);

  std::mutex mutex_;
  boost::intrusive::list<Connection, boost::intrusive::base_hook<HoldingHook>> holding_;
  std::size_t held_ = 0;
  std::size_t building_ = 0; // the claims of the pages being built
  std::size_t bound_;
  std::function<void()> room_;
  // The pages waiting for room, in turn, and a count of the times room was made, which wakes them.
  std::list<std::uint64_t> waiting_;
  std::uint64_t next_waiting_ = 0;
  std::uint64_t room_made_ = 0;
  std::condition_variable_any room_changed_;
};

// What every connection of a server shares; outlives them all.
struct ServerContext {
  std::shared_ptr<const TaxiiState> state;
  ErrorLine error_line;
  ServerOptions options;
  std::string keep_alive; // the Keep-Alive header's value
  Workers& workers;
  Connections connections;
  HeldAnswers& held_answers;
};

} // namespace cti::taxii
