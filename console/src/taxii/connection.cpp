#include "taxii/connection.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <fmt/format.h>

#include "taxii/http_head.hpp"
#include "taxii/routes.hpp"
#include "text/ascii.hpp"

namespace cti::taxii {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t k_read_size = 4096;
// The first read of a request, which an idle connection holds while it waits: most heads fit.
constexpr std::size_t k_first_read_size = 1024;
// A request body is read and dropped, up to this size; past it the connection closes after
// the answer, which never depends on a body.
constexpr std::uint64_t k_max_dropped_body = 1024 * 1024;

const auto k_awaitable = asio::use_awaitable;
using Clock = std::chrono::steady_clock;

// The methods of HTTP/1.1 a route answers, if only with 405; any other is refused as a bad
// request, as is any version but 1.0 and 1.1.
bool is_known_method(std::string_view method) {
  for (const std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PATCH"}) {
    if (method == known) {
      return true;
    }
  }
  return false;
}

using HttpRequest = http::request<http::buffer_body>;

Answer bare(int status) { return Answer{status, {}, {}}; }

struct ConnectionTokens {
  bool close = false;
  bool keep_alive = false;
};

ConnectionTokens connection_tokens(const HttpRequest& request) {
  ConnectionTokens tokens;
  const auto [first, last] = request.equal_range(http::field::connection);
  for (auto field = first; field != last; ++field) {
    for (const auto& token : http::token_list(field->value())) {
      tokens.close = tokens.close || boost::beast::iequals(token, "close");
      tokens.keep_alive = tokens.keep_alive || boost::beast::iequals(token, "keep-alive");
    }
  }
  return tokens;
}

std::string_view std_view(boost::beast::string_view text) { return {text.data(), text.size()}; }

std::optional<std::string_view> first_value(const HttpRequest& request, http::field name) {
  const auto field = request.find(name);
  if (field == request.end()) {
    return std::nullopt;
  }
  return std_view(field->value());
}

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
    co_return bare(500);
  }
}

// The values of every field line `name` of `request`, in order.
std::vector<std::string_view> field_values(const HttpRequest& request, http::field name) {
  std::vector<std::string_view> values;
  const auto [first, last] = request.equal_range(name);
  for (auto field = first; field != last; ++field) {
    values.push_back(std_view(field->value()));
  }
  return values;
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
  return static_cast<std::uint64_t>(taken_a) * micros(since_b) <
         static_cast<std::uint64_t>(taken_b) * micros(since_a);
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
  // A later deadline waits for the timer already set, which looks again when it fires: most
  // steps of a request move the deadline on, and none of them touches the timer.
  if (!timer_set_ || deadline < timer_.expiry()) {
    set_timer(deadline);
  }
}

void Connection::disarm() { deadline_ = Clock::time_point::max(); }

void Connection::set_timer(Clock::time_point expiry) {
  timer_set_ = true;
  timer_.expires_at(expiry);
  timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
    const auto self = weak.lock();
    if (ec || !self) {
      return; // replaced by a timer set earlier, or cancelled with the connection
    }
    self->timer_set_ = false;
    if (self->deadline_ <= Clock::now()) {
      self->close();
    } else if (self->deadline_ != Clock::time_point::max()) {
      self->set_timer(self->deadline_);
    }
  });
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
  const ServerOptions& options = context_.options;
  const auto start = Clock::now();
  // A draining server waits for no further request, not even one already received; the client
  // is still given the time to take the last answer.
  if (context_.connections.draining()) {
    co_await linger();
    co_return false;
  }
  if (buffer_.size() == 0) {
    // An idle connection holds a small buffer only, for its next request.
    buffer_.shrink_to_fit();
    if (!context_.connections.idle(*this)) {
      co_await linger();
      co_return false;
    }
    expire_at(start + options.idle_timeout);
    if (!co_await read_some(k_first_read_size)) {
      co_return false;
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
      co_return false;
    }
  }
  HeadScanner scanner;
  HeadScanner::Status status = scanner.scan(received());
  while (status == HeadScanner::Status::more) {
    if (!co_await read_some(k_read_size)) {
      co_return false;
    }
    status = scanner.scan(received());
  }
  if (status != HeadScanner::Status::complete) {
    co_await refuse(status == HeadScanner::Status::long_request_line ? 414 : 400);
    co_return false;
  }

  RequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(k_max_head));
  // Bodies are bounded below, by what drop_body reads.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  const std::span head(static_cast<char*>(buffer_.data().data()), scanner.head_size());
  error_code ec;
  read_as_http11(head);
  const bool masked = mask_field_controls(head);
  if (masked) {
    buffer_.consume(parser.put(asio::buffer(head.data(), head.size()), ec));
  }
  const auto& request = parser.get();
  const std::string_view method = std_view(request.method_string());
  const int minor_version = static_cast<int>(request.version() % 10);
  // The target as a path and query; OPTIONS may ask about the server as a whole.
  const std::optional<std::string_view> target = method == "OPTIONS" && request.target() == "*"
                                                     ? std::optional(std::string_view("*"))
                                                     : origin_form(std_view(request.target()));
  if (!masked || ec || !parser.is_header_done() || !is_known_method(method) ||
      (request.version() != 10 && request.version() != 11) || !target) {
    co_await refuse(400);
    co_return false;
  }
  const std::vector<std::string_view> transfer_encodings = field_values(request, http::field::transfer_encoding);
  const RequestFraming framing =
      request_framing(minor_version, field_values(request, http::field::host), transfer_encodings);
  // The parser must find the body's end where the check does, or the rest would be read as the
  // next request.
  if (framing == RequestFraming::refused || (!transfer_encodings.empty() && !parser.chunked())) {
    co_await refuse(400);
    co_return false;
  }
  const ConnectionTokens tokens = connection_tokens(request);
  // A body too large to read is left unsent, and the connection closes after the answer.
  const bool body_too_large = parser.content_length().value_or(0) > k_max_dropped_body;
  bool closing = tokens.close || last || body_too_large || framing == RequestFraming::close_after;
  // HTTP/1.0 has no interim answers: there the expectation is ignored.
  if (const auto expect = first_value(request, http::field::expect);
      expect && text::iequals_ascii(*expect, "100-continue") && !body_too_large && minor_version == 1) {
    if (!co_await write(k_continue, {})) {
      co_return false;
    }
    expire_at(start + options.head_timeout);
  }
  if (!parser.is_done() && !body_too_large) {
    switch (co_await drop_body(parser)) {
    case BodyEnd::dropped:
      break;
    case BodyEnd::too_large:
      closing = true;
      break;
    case BodyEnd::malformed:
      co_await refuse(400);
      co_return false;
    case BodyEnd::gone:
      co_return false;
    }
  }
  disarm();

  const std::vector<std::string_view> accept = field_values(request, http::field::accept);
  std::variant<Answer, ObjectsRead> outcome =
      respond(*context_.state, Request{method, *target, first_value(request, http::field::authorization), accept});
  if (auto* read = std::get_if<ObjectsRead>(&outcome)) {
    Workers::Lane& lane = context_.workers.take();
    outcome = co_await asio::co_spawn(
        lane.loop.io, read_objects(context_.state, std::move(*read), context_.error_line, context_.workers, lane),
        k_awaitable);
  }
  const bool keeps_open = !closing && (minor_version == 1 || tokens.keep_alive) && !context_.connections.draining();
  // The answer is handed over whole, and its memory goes as soon as it is written. An answer
  // after which the connection closes says so, as an HTTP/1.1 answer would otherwise keep it.
  const bool sent = co_await send(std::get<Answer>(std::move(outcome)), method == "HEAD", !keeps_open);
  request_under_way_ = false;
  if (!sent || !keeps_open) {
    co_await linger();
    co_return false;
  }
  co_return true;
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

// Writes `head` and `body` within the write time; false when the connection has ended. What the
// socket does not take at once is written as the client takes it, and held against the
// server's bound on such answers meanwhile.
asio::awaitable<bool> Connection::write(std::string_view head, std::string_view body) {
  // Most answers fit in the socket's buffer at once: written so, they need no wait at all.
  const std::size_t size = head.size() + body.size();
  error_code ec;
  std::size_t sent = socket_.write_some(std::array{asio::buffer(head), asio::buffer(body)}, ec);
  if (ec && ec != asio::error::would_block) {
    co_return false;
  }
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
  expire_at(Clock::now() + context_.options.write_timeout);
  // Piece by piece as the client takes them, each counted as its progress.
  while (!ec && (!head.empty() || !body.empty())) {
    std::size_t taken = co_await socket_.async_write_some(std::array{asio::buffer(head), asio::buffer(body)},
                                                          asio::redirect_error(k_awaitable, ec));
    context_.held_answers.took(*this, taken);
    const std::size_t from_head = std::min(taken, head.size());
    head.remove_prefix(from_head);
    body.remove_prefix(taken - from_head);
  }
  context_.held_answers.release(*this);
  disarm();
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
