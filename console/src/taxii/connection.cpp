#include "taxii/connection.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/async_result.hpp>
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

// On a worker: the objects page of `read`, none once its client has gone.
std::optional<Answer> build_objects(const TaxiiState& state, const ObjectsRead& read, const ErrorLine& error_line,
                                    const std::stop_token& left, PageRoom& room) {
  try {
    return objects_answer(state, read, error_line, left, room);
  } catch (const std::exception& e) {
    // Out of memory while building the page: this request fails, the server goes on.
    error_line(fmt::format("[taxii] objects page of collection {} failed: {}", read.id, e.what()));
    return objects_failure();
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
  connection.last_taken_ = now;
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
    let_go_locked(*slowest);
  }
}

void HeldAnswers::let_go_locked(Connection& holder) {
  holding_.erase(holding_.iterator_to(holder));
  held_ -= holder.held_;
  holder.held_ = 0;
  holder.close_soon();
  room_made_locked();
}

void HeldAnswers::room_made_locked() {
  if (!waiting_.empty()) {
    ++room_made_;
    room_changed_.notify_all();
  }
}

Connection* HeldAnswers::longest_stopped_locked(Clock::time_point now, std::chrono::milliseconds quiet) {
  for (Connection& holder : holding_) { // longest held first
    if (now - holder.last_taken_ >= quiet) {
      return &holder;
    }
  }
  return nullptr;
}

void HeldAnswers::close_stopped(std::chrono::milliseconds quiet) {
  bool let_go = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (Connection* stopped = longest_stopped_locked(now, quiet)) {
      let_go_locked(*stopped);
      let_go = true;
    }
  }
  if (let_go) {
    room_();
  }
}

void HeldAnswers::took(Connection& connection, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (connection.HoldingHook::is_linked()) {
    connection.taken_ += bytes;
    if (bytes > 0) {
      connection.last_taken_ = Clock::now();
    }
  }
}

void HeldAnswers::release(Connection& connection) {
  {
    std::lock_guard lock(mutex_);
    if (!connection.HoldingHook::is_linked()) {
      return;
    }
    holding_.erase(holding_.iterator_to(connection));
    held_ -= connection.held_;
    connection.held_ = 0;
    room_made_locked();
  }
  room_();
}

bool HeldAnswers::room_locked(std::size_t bytes, std::size_t own) {
  // Answers whose clients have stopped taking them make room for pages that clients wait for;
  // one whose client reads is never closed for a page.
  const auto now = Clock::now();
  while (held_ + building_ + bytes > bound_) {
    Connection* unread = longest_stopped_locked(now, k_unread_after);
    if (unread == nullptr) {
      break;
    }
    let_go_locked(*unread);
  }
  // One page is always built, so that the server answers however much its clients hold.
  return held_ + building_ + bytes <= bound_ || building_ == own;
}

bool HeldAnswers::claim(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (!waiting_.empty() || !room_locked(bytes, 0)) {
    return false;
  }
  building_ += bytes;
  return true;
}

bool HeldAnswers::grow(std::size_t taken, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (!room_locked(bytes, taken)) {
    return false;
  }
  building_ += bytes;
  return true;
}

bool HeldAnswers::wait(std::size_t taken, std::size_t bytes, const std::stop_token& stop) {
  // Answers whose clients stop taking them make room as time passes, which nothing else tells.
  constexpr auto k_look_again = std::chrono::milliseconds(100);
  bool granted = false;
  {
    std::unique_lock lock(mutex_);
    building_ -= taken;
    const std::uint64_t turn = next_waiting_++;
    waiting_.push_back(turn);
    room_made_locked(); // what it gave back may be room for a page waiting before it
    while (!stop.stop_requested()) {
      if (waiting_.front() == turn && room_locked(bytes, 0)) {
        building_ += bytes;
        granted = true;
        break;
      }
      const std::uint64_t seen = room_made_;
      room_changed_.wait_for(lock, stop, k_look_again, [&] { return room_made_ != seen; });
    }
    waiting_.remove(turn);
    // The next in turn looks again, and so may the pages not yet begun.
    ++room_made_;
    room_changed_.notify_all();
  }
  room_();
  return granted;
}

void HeldAnswers::unclaim(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    building_ -= bytes;
    room_made_locked();
  }
  room_();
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
  // Counted out at once, though a page still being read may keep the object a moment: a
  // draining server waits for open connections only.
  --loop_load_;
  if (const Workers::Ticket read = reading_.lock()) {
    context_.workers.drop(read); // its page goes unbuilt, or stops where it has come to
  }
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
  std::optional<Reply> reply = co_await answer_request(head);
  if (!reply) {
    co_return false; // its client has gone, and the connection is closed
  }
  const bool keeps_open = !head.closing && !context_.connections.draining();
  // The answer is handed over whole, and its memory goes as soon as it is written. An answer
  // after which the connection closes says so, as an HTTP/1.1 answer would otherwise keep it.
  const bool sent = co_await send(std::move(*reply), head.head_only(), !keeps_open);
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

// The answer to `head`; none when its client has gone while its page was read.
asio::awaitable<std::optional<Connection::Reply>> Connection::answer_request(const RequestHead& head) {
  std::variant<Answer, ObjectsRead> outcome = respond(*context_.state, head.request());
  if (auto* read = std::get_if<ObjectsRead>(&outcome)) {
    read->bounds.bytes = context_.options.page_bytes;
    co_return co_await read_page(std::move(*read));
  }
  co_return Reply{std::get<Answer>(std::move(outcome)), {}};
}

// The page of `read`, built by the workers in turn while the client's close is watched for;
// none when the client has gone, and a 503 when the workers have as many reads waiting as they
// take.
asio::awaitable<std::optional<Connection::Reply>> Connection::read_page(ObjectsRead read) {
  watching_ = true;
  watch_client(++watch_);
  std::optional<Reply> reply = co_await asio::async_initiate<decltype(k_awaitable), void(std::optional<Reply>)>(
      [this, &read](auto done) { start_read(std::move(read), std::move(done)); }, k_awaitable);
  watching_ = false;
  reading_.reset();
  if (!open_) {
    co_return std::nullopt; // a page built after all goes with its claim
  }
  error_code ignored;
  socket_.cancel(ignored); // the watch
  co_return reply;
}

template <class Handler> void Connection::start_read(ObjectsRead read, Handler done) {
  // Each end is posted to this connection's loop, where its coroutine goes on.
  auto handler = std::make_shared<Handler>(std::move(done));
  auto finish = [handler, executor = socket_.get_executor()](std::optional<Reply> reply) {
    asio::post(executor, [handler, reply = std::move(reply)]() mutable { (*handler)(std::move(reply)); });
  };
  const Workers::Ticket ticket = context_.workers.queue(
      [state = context_.state, read = std::move(read), error_line = context_.error_line,
       finish](const std::stop_token& left, Claim claim) {
        ClaimedRoom room(claim);
        std::optional<Answer> answer = build_objects(*state, read, error_line, left, room);
        finish(answer ? std::optional<Reply>(Reply{std::move(*answer), std::move(claim)}) : std::nullopt);
      },
      [finish] { finish(std::nullopt); });
  reading_ = ticket;
  if (!ticket) {
    finish(Reply{objects_busy(), {}});
  }
}

void Connection::watch_client(std::uint64_t watch) {
  socket_.async_wait(asio::ip::tcp::socket::wait_read, [weak = weak_from_this(), watch](const error_code& ec) {
    const auto self = weak.lock();
    if (!ec && self && self->open_ && self->watching_ && self->watch_ == watch) {
      self->client_stirred(watch);
    }
  });
}

// The client of a page being read has stirred: it has sent the first bytes of a next request,
// kept for it, or it has ended its side. A client that has ended only its sending side (as
// `nc -N` does) still reads its answer, and one that has closed its socket answers whatever comes
// to it with a reset, which the end of a side alone does not tell apart: so the answer's first
// bytes, the same whatever the page, go at once, and the page is dropped once the connection is
// reset or fails.
void Connection::client_stirred(std::uint64_t watch) {
  pollfd ends{fd_, POLLRDHUP, 0};
  const int ready = ::poll(&ends, 1, 0);
  if (ready == 1 && (ends.revents & (POLLHUP | POLLERR)) != 0) {
    close();
    return;
  }
  if (ready == 1 && (ends.revents & POLLRDHUP) != 0) {
    // What it sent before the end stays in the socket, for the requests after this one.
    if (!send_ahead()) {
      close();
      return;
    }
    watch_reset(watch);
    return;
  }
  if (buffer_.size() >= k_max_head) {
    return; // more than a request's head waits already; the rest stays in the socket
  }
  error_code ec;
  buffer_.commit(socket_.read_some(buffer_.prepare(k_read_size), ec));
  if (ec && ec != asio::error::would_block) {
    close();
    return;
  }
  watch_client(watch);
}

bool Connection::send_ahead() {
  if (sent_ahead_ > 0) {
    return true;
  }
  error_code ec;
  const std::size_t sent = socket_.write_some(asio::buffer(k_answer_start), ec);
  if (ec && ec != asio::error::would_block) {
    return false;
  }
  sent_ahead_ = sent;
  handed_ += sent;
  return true;
}

void Connection::watch_reset(std::uint64_t watch) {
  // Run on this loop right after the bytes were sent: a reset that came meanwhile is still told
  // by the loop's next look at its sockets.
  socket_.async_wait(asio::ip::tcp::socket::wait_error, [weak = weak_from_this(), watch](const error_code& ec) {
    const auto self = weak.lock();
    if (ec || !self || !self->open_ || !self->watching_ || self->watch_ != watch) {
      return;
    }
    pollfd ends{self->fd_, 0, 0};
    if (::poll(&ends, 1, 0) == 1 && (ends.revents & (POLLHUP | POLLERR)) != 0) {
      self->close();
      return;
    }
    self->watch_reset(watch);
  });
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

asio::awaitable<bool> Connection::send(Reply reply, bool head_request, bool closing) {
  const std::string head = answer_head(reply.answer, Framing{closing, context_.keep_alive});
  co_return co_await write(head, head_request ? std::string_view() : std::string_view(reply.answer.body),
                           std::move(reply.claim));
}

// Writes `head` and `body` for as long as the client keeps taking them; false when the
// connection has ended. What the socket does not take at once is written as the client takes
// it, and held against the server's bound on such answers meanwhile, in place of `claim`, what
// the page counted while it was built.
asio::awaitable<bool> Connection::write(std::string_view head, std::string_view body, Claim claim) {
  head.remove_prefix(std::min(head.size(), std::exchange(sent_ahead_, 0)));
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
  claim.reset();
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
  // Named first: GCC 12 destroys a braced temporary argument of a coroutine twice.
  Reply refusal{bare(status), {}};
  co_await send(std::move(refusal), false, true);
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
