#include "taxii/connection.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "taxii/http_head.hpp"
#include "taxii/routes.hpp"

namespace cti::taxii {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t k_read_size = 4096;
// The first read of a request, which an idle connection holds while it waits: most heads fit.
constexpr std::size_t k_first_read_size = 1024;

const auto k_awaitable = asio::use_awaitable;
using Clock = std::chrono::steady_clock;

Answer bare(int status) { return Answer{status, {}, {}}; }

// The objects page of `read`, built on `lane` of `workers`.
asio::awaitable<Answer> read_objects(std::shared_ptr<const TaxiiState> state, ObjectsRead read, ErrorLine error_line,
                                     Workers& workers, Workers::Lane& lane) {
  struct Finished {
    Workers& workers;
    Workers::Lane& lane;
    ~Finished() { workers.finished(lane); }
  } finished{workers, lane};
  try {
    co_return objects_answer(*state, read, error_line);
  } catch (const std::exception& e) {
    // Out of memory while building the page: this request fails, the server goes on.
    error_line(fmt::format("[taxii] objects page of collection {} failed: {}", read.id, e.what()));
    co_return objects_failure();
  }
}

// Whether the client of `a` has taken its answer more slowly than that of `b` since each began to
// be held, at `now`.
bool slower(std::size_t taken_a, Clock::time_point since_a, std::size_t taken_b, Clock::time_point since_b,
            Clock::time_point now) {
  using std::chrono::microseconds;
  const auto micros = [&](Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::max<microseconds::rep>(1, std::chrono::duration_cast<microseconds>(now - since).count()));
  };
  return static_cast<std::uint64_t>(taken_a) * micros(since_b) < static_cast<std::uint64_t>(taken_b) * micros(since_a);
}

} // namespace

bool Connections::admit() {
  std::lock_guard lock(mutex_);
  if (open_ >= cap_ && !close_longest_idle_locked()) {
    return false;
  }
  ++open_;
  return true;
}

bool Connections::close_longest_idle() {
  std::lock_guard lock(mutex_);
  return close_longest_idle_locked();
}

bool Connections::close_longest_idle_locked() {
  // One that has bytes to read is about to take up a request, and one with bytes unsent has an
  // answer under way: either is passed over. Only the first few are looked at.
  constexpr std::size_t k_looked_at = 64;
  std::size_t looked_at = 0;
  for (auto at = idle_.begin(); at != idle_.end() && looked_at < k_looked_at; ++at, ++looked_at) {
    Connection& longest = *at;
    if (!longest.quiet()) {
      continue;
    }
    // Counted out now, so that a new connection takes its place at once; its socket closes on
    // its own loop, unless a request has begun there meanwhile, which is answered first.
    idle_.erase(at);
    longest.counted_ = false;
    --open_;
    longest.close_soon_if_idle();
    return true;
  }
  return false;
}

void Connections::left(Connection& connection) {
  std::lock_guard lock(mutex_);
  if (connection.IdleHook::is_linked()) {
    idle_.erase(idle_.iterator_to(connection));
  }
  if (connection.counted_) {
    connection.counted_ = false;
    --open_;
  }
}

bool Connections::idle(Connection& connection) {
  std::lock_guard lock(mutex_);
  if (draining_) {
    return false;
  }
  if (!connection.counted_) {
    return true;
  }
  if (connection.IdleHook::is_linked()) {
    idle_.erase(idle_.iterator_to(connection));
  }
  idle_.push_back(connection);
  return true;
}

void Connections::drain() {
  std::lock_guard lock(mutex_);
  draining_ = true;
  // One that is not quiet still has a request to read or an answer on its way to the client.
  for (Connection& connection : idle_) {
    if (connection.quiet()) {
      connection.close_soon_if_idle();
    }
  }
}

bool Connections::busy(Connection& connection) {
  std::lock_guard lock(mutex_);
  if (connection.IdleHook::is_linked()) {
    idle_.erase(idle_.iterator_to(connection));
  }
  return connection.counted_;
}

void HeldAnswers::hold(Connection& connection, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (connection.HoldingHook::is_linked()) {
    return; // one answer at a time
  }
  const auto now = Clock::now();
  connection.held_ = bytes;
  connection.held_since_ = now;
  connection.taken_ = 0;
  held_ += bytes;
  holding_.push_back(connection);
  // The newest answer stays even when it alone is past the bound: the bound is on many.
  while (held_ > bound_) {
    Connection* slowest = nullptr;
    for (Connection& holder : holding_) {
      if (&holder != &connection && (slowest == nullptr || slower(holder.taken_, holder.held_since_, slowest->taken_,
                                                                  slowest->held_since_, now))) {
        slowest = &holder;
      }
    }
    if (slowest == nullptr) {
      break;
    }
    holding_.erase(holding_.iterator_to(*slowest));
    held_ -= slowest->held_;
    slowest->held_ = 0;
    slowest->close_soon();
  }
}

void HeldAnswers::took(Connection& connection, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (connection.HoldingHook::is_linked()) {
    connection.taken_ += bytes;
  }
}

void HeldAnswers::release(Connection& connection) {
  std::lock_guard lock(mutex_);
  if (connection.HoldingHook::is_linked()) {
    holding_.erase(holding_.iterator_to(connection));
    held_ -= connection.held_;
    connection.held_ = 0;
  }
}

Connection::Connection(asio::ip::tcp::socket socket, ServerContext& context, std::atomic<std::size_t>& loop_load)
    : socket_(std::move(socket)), fd_(socket_.native_handle()), timer_(socket_.get_executor()), context_(context),
      loop_load_(loop_load) {
  ++loop_load_;
  // Writes are tried at once and wait only for what the socket does not take.
  error_code ignored;
  socket_.non_blocking(true, ignored);
  if (context_.options.unsent_limit > 0) {
    // Bounds what the kernel queues beyond what the client's window admits, leaving the send
    // buffer to grow for a client that reads: a capped buffer would make it wait on every piece.
    const int limit = static_cast<int>(context_.options.unsent_limit);
    (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
  }
}

Connection::~Connection() {
  close();
  // Whatever path closed it, it leaves both orders here, under their mutexes.
  context_.connections.left(*this);
  context_.held_answers.release(*this);
  --loop_load_;
}

void Connection::start() {
  asio::co_spawn(
      socket_.get_executor(), [self = shared_from_this()] { return self->serve(); }, asio::detached);
}

void Connection::close() {
  if (!open_) {
    return;
  }
  open_ = false;
  context_.connections.left(*this);
  context_.held_answers.release(*this);
  error_code ignored;
  int unsent = 0;
  if (::ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
    // The client has not taken its answer: a reset drops it now, where a close would leave the
    // kernel trying to deliver it for minutes.
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  }
  socket_.close(ignored);
  timer_.cancel();
}

void Connection::close_soon() {
  // A connection already being destroyed gives no owner here, and closes itself.
  asio::post(socket_.get_executor(), [weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      self->close();
    }
  });
}

void Connection::close_soon_if_idle() {
  asio::post(socket_.get_executor(), [weak = weak_from_this()] {
    if (const auto self = weak.lock(); self && !self->request_under_way_) {
      self->close();
    }
  });
}

bool Connection::quiet() const {
  int unread = 0;
  int unsent = 0;
  return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0 && ::ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent == 0;
}

void Connection::expire_at(Clock::time_point deadline) {
  deadline_ = deadline;
  arm();
}

void Connection::disarm() { deadline_ = Clock::time_point::max(); }

void Connection::arm() {
  Clock::time_point wake = deadline_;
  if (progress_) {
    // A deadline passed while an answer is on its way waits for that answer, which each check
    // looks at again.
    const Clock::time_point check = progress_->at + context_.options.write_stall;
    wake = deadline_ <= Clock::now() ? check : std::min(deadline_, check);
  }
  // A later wake waits for the timer already set, which looks again when it fires: most steps
  // of a request move the deadline on, and none of them touches the timer.
  if (wake != Clock::time_point::max() && (!timer_set_ || wake < timer_.expiry())) {
    set_timer(wake);
  }
}

void Connection::set_timer(Clock::time_point expiry) {
  timer_set_ = true;
  timer_.expires_at(expiry);
  timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
    const auto self = weak.lock();
    if (ec || !self) {
      return; // replaced by a timer set earlier, or cancelled with the connection
    }
    self->timer_set_ = false;
    self->on_timer();
  });
}

void Connection::on_timer() {
  if (!open_) {
    return;
  }
  const ServerOptions& options = context_.options;
  const auto now = Clock::now();
  if (progress_ && now >= progress_->at + options.write_stall) {
    if (!answer_on_its_way()) {
      progress_.reset();
    } else {
      const std::uint64_t taken = taken_by_client();
      const auto least = std::max<std::uint64_t>(
          1, options.least_write_speed *
                 static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(options.write_stall).count()) /
                 1000);
      if (taken - progress_->taken < least) {
        close(); // its client has stopped taking it, or takes it too slowly to wait for
        return;
      }
      progress_ = Progress{now, taken};
    }
  }
  if (deadline_ <= now) {
    if (!answer_on_its_way()) {
      close();
      return;
    }
    watch_progress();
  }
  arm();
}

void Connection::watch_progress() {
  if (!progress_) {
    progress_ = Progress{Clock::now(), taken_by_client()};
  }
}

bool Connection::answer_on_its_way() const {
  int unsent = 0;
  return writing_ || (::ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent > 0);
}

std::uint64_t Connection::taken_by_client() const {
  int unsent = 0;
  if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent < 0) {
    unsent = 0;
  }
  return handed_ - std::min<std::uint64_t>(handed_, static_cast<std::uint64_t>(unsent));
}

std::string_view Connection::received() const {
  return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
}

asio::awaitable<void> Connection::serve() {
  try {
    for (unsigned served = 1; open_; ++served) {
      if (!co_await serve_request(served == context_.options.max_requests)) {
        break;
      }
    }
  } catch (const std::exception& e) {
    // A failure of this connection alone (out of memory) ends it.
    context_.error_line(fmt::format("[taxii] a connection ended on a failure: {}", e.what()));
  }
  close();
}

// Reads one request, answers it, and tells whether the connection goes on.
asio::awaitable<bool> Connection::serve_request(bool last) {
  RequestParser parser;
  std::variant<RequestHead, Refusal> read = co_await read_request(parser, last);
  if (const auto* refusal = std::get_if<Refusal>(&read)) {
    if (refusal->status) {
      co_await refuse(*refusal->status);
    } else {
      co_await linger();
    }
    co_return false;
  }
  const RequestHead& head = std::get<RequestHead>(read);
  Answer answer = co_await answer_request(head);
  const bool keeps_open = !head.closing && !context_.connections.draining();
  // The answer is handed over whole, and its memory goes as soon as it is written. An answer
  // after which the connection closes says so, as an HTTP/1.1 answer would otherwise keep it.
  const bool sent = co_await send(std::move(answer), head.head_only(), !keeps_open);
  request_under_way_ = false;
  if (!sent || !keeps_open) {
    co_await linger();
    co_return false;
  }
  co_return true;
}

// Waits for the next request and reads its head into `parser`, then drops its body; the head
// once it may be answered, or why it is not. `last`: the connection closes after this request.
asio::awaitable<std::variant<RequestHead, Connection::Refusal>> Connection::read_request(RequestParser& parser,
                                                                                         bool last) {
  const ServerOptions& options = context_.options;
  const auto start = Clock::now();
  // A draining server waits for no further request, not even one already received.
  if (context_.connections.draining()) {
    co_return Refusal{};
  }
  if (buffer_.size() == 0) {
    // An idle connection holds a small buffer only, for its next request.
    buffer_.shrink_to_fit();
    if (!context_.connections.idle(*this)) {
      co_return Refusal{};
    }
    expire_at(start + options.idle_timeout);
    if (!co_await read_some(k_first_read_size)) {
      co_return Refusal{};
    }
  }
  // From its first byte on, a request is under way: the cap no longer closes the connection. One
  // counted out just before is still answered, and the connection closes after.
  request_under_way_ = true;
  if (!context_.connections.busy(*this)) {
    last = true;
  }
  expire_at(start + options.head_timeout);
  // Empty lines before a request line are skipped: some clients end a body with one more CRLF.
  for (std::string_view bytes = received(); bytes.empty() || bytes.starts_with('\r'); bytes = received()) {
    if (bytes.starts_with("\r\n")) {
      buffer_.consume(2);
    } else if (bytes.size() > 1) {
      break; // a CR without its LF, refused below
    } else if (!co_await read_some(k_read_size)) {
      co_return Refusal{};
    }
  }
  HeadScanner scanner;
  HeadScanner::Status status = scanner.scan(received());
  while (status == HeadScanner::Status::more) {
    if (!co_await read_some(k_read_size)) {
      co_return Refusal{};
    }
    status = scanner.scan(received());
  }
  if (status != HeadScanner::Status::complete) {
    co_return Refusal{status == HeadScanner::Status::long_request_line ? 414 : 400};
  }
  std::variant<RequestHead, int> read =
      read_head(std::span(static_cast<char*>(buffer_.data().data()), scanner.head_size()), parser);
  if (const int* refused = std::get_if<int>(&read)) {
    co_return Refusal{*refused};
  }
  buffer_.consume(scanner.head_size());
  RequestHead& head = std::get<RequestHead>(read);
  head.closing = head.closing || last;
  if (head.expects_continue) {
    if (!co_await write(k_continue, {})) {
      co_return Refusal{};
    }
    expire_at(start + options.head_timeout);
  }
  if (!parser.is_done() && !head.body_too_large) {
    switch (co_await drop_body(parser)) {
    case BodyEnd::dropped:
      break;
    case BodyEnd::too_large:
      head.closing = true;
      break;
    case BodyEnd::malformed:
      co_return Refusal{400};
    case BodyEnd::gone:
      co_return Refusal{};
    }
  }
  disarm();
  co_return std::move(head);
}

// The answer to `head`; a page of objects is read on a lane of the workers.
asio::awaitable<Answer> Connection::answer_request(const RequestHead& head) {
  std::variant<Answer, ObjectsRead> outcome = respond(*context_.state, head.request());
  if (auto* read = std::get_if<ObjectsRead>(&outcome)) {
    read->bounds.bytes = context_.options.page_bytes;
    Workers::Lane& lane = context_.workers.take();
    co_return co_await asio::co_spawn(
        lane.loop.io, read_objects(context_.state, std::move(*read), context_.error_line, context_.workers, lane),
        k_awaitable);
  }
  co_return std::get<Answer>(std::move(outcome));
}

// Appends what the client sends next, at most `size` bytes, to the buffer; false when the
// connection has ended.
asio::awaitable<bool> Connection::read_some(std::size_t size) {
  error_code ec;
  const std::size_t got =
      co_await socket_.async_read_some(buffer_.prepare(size), asio::redirect_error(k_awaitable, ec));
  buffer_.commit(got);
  co_return !ec;
}

// Reads the body of the request whose head `parser` holds, within the time of the head, and
// drops it; reading stops once more than k_max_dropped_body bytes have come.
asio::awaitable<Connection::BodyEnd> Connection::drop_body(RequestParser& parser) {
  std::vector<char> scratch(k_read_size);
  std::uint64_t dropped = 0;
  bool wants_input = buffer_.size() == 0;
  while (!parser.is_done()) {
    if (wants_input && !co_await read_some(k_read_size)) {
      co_return BodyEnd::gone;
    }
    auto& body = parser.get().body();
    body.data = scratch.data();
    body.size = scratch.size();
    error_code ec;
    buffer_.consume(parser.put(buffer_.data(), ec));
    dropped += scratch.size() - body.size;
    if (dropped > k_max_dropped_body) {
      co_return BodyEnd::too_large;
    }
    // Bytes the parser holds back are a chunk's size line or the trailer fields, which may be
    // no larger than a head: past that, what is still to come would be held in memory unbounded.
    if ((ec && ec != http::error::need_buffer && ec != http::error::need_more) || buffer_.size() > k_max_head) {
      co_return BodyEnd::malformed;
    }
    wants_input = ec == http::error::need_more || buffer_.size() == 0;
  }
  co_return BodyEnd::dropped;
}

asio::awaitable<bool> Connection::send(Answer answer, bool head_request, bool closing) {
  const std::string head = answer_head(answer, Framing{closing, context_.keep_alive});
  co_return co_await write(head, head_request ? std::string_view() : std::string_view(answer.body));
}

// Writes `head` and `body` for as long as the client keeps taking them; false when the
// connection has ended. What the socket does not take at once is written as the client takes
// it, and held against the server's bound on such answers meanwhile.
asio::awaitable<bool> Connection::write(std::string_view head, std::string_view body) {
  // Most answers fit in the socket's buffer at once: written so, they need no wait at all.
  const std::size_t size = head.size() + body.size();
  error_code ec;
  std::size_t sent = socket_.write_some(std::array{asio::buffer(head), asio::buffer(body)}, ec);
  if (ec && ec != asio::error::would_block) {
    co_return false;
  }
  handed_ += sent;
  if (sent < head.size()) {
    head.remove_prefix(sent);
    sent = 0;
  } else {
    sent -= head.size();
    head = {};
  }
  body.remove_prefix(sent);
  if (head.empty() && body.empty()) {
    co_return true;
  }
  context_.held_answers.hold(*this, size);
  // No deadline bounds the answer's length: its progress does.
  disarm();
  writing_ = true;
  watch_progress();
  arm();
  // Piece by piece as the client takes them, each counted as its progress.
  while (!ec && (!head.empty() || !body.empty())) {
    std::size_t taken = co_await socket_.async_write_some(std::array{asio::buffer(head), asio::buffer(body)},
                                                          asio::redirect_error(k_awaitable, ec));
    handed_ += taken;
    context_.held_answers.took(*this, taken);
    const std::size_t from_head = std::min(taken, head.size());
    head.remove_prefix(from_head);
    body.remove_prefix(taken - from_head);
  }
  writing_ = false;
  context_.held_answers.release(*this);
  co_return !ec;
}

// Answers `status` to a request that cannot be read on, and ends the connection.
asio::awaitable<void> Connection::refuse(int status) {
  co_await send(bare(status), false, true);
  request_under_way_ = false;
  co_await linger();
}

// Ends the connection once the client has read its last answer: sending ends at once, and what
// the client still sends is read and dropped until it closes too, for at most the idle time, so
// that unread bytes do not reset the connection under an answer it has not read yet.
asio::awaitable<void> Connection::linger() {
  if (!open_) {
    co_return; // closed by a deadline or by the server; nothing is left to wait for
  }
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  (void)context_.connections.idle(*this); // ends either way
  expire_at(Clock::now() + context_.options.idle_timeout);
  do {
    buffer_.consume(buffer_.size());
  } while (co_await read_some(k_read_size));
  close();
}

} // namespace cti::taxii
