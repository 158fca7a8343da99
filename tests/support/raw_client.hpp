#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "text/ascii.hpp"
#include "util/handle.hpp"

namespace cti::test {

// A TCP connection to 127.0.0.1 that sends bytes as given and reads answers as they come, for
// what an HTTP client library would not send or would hide.
class RawClient {
public:
  // `receive_buffer`, when not 0, fixes the socket's receive buffer to about that many bytes, so
  // that what the client has not read stays with the server.
  explicit RawClient(int port, int receive_buffer = 0) {
    fd_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd_ && receive_buffer > 0) {
      (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ && ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }

  bool connected() const { return connected_; }

  // From now on each read takes at most `piece` bytes and is followed by `pause`: a client that
  // reads its answers at a steady pace.
  void pace(std::size_t piece, std::chrono::milliseconds pause) {
    piece_ = piece;
    pause_ = pause;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One answer: its head and, unless it is interim or answers a HEAD request, the Content-Length bytes of
  // its body (or everything up to the close when it has no length). None when the connection
  // ends or `limit` passes first.
  std::optional<std::string> read_answer(bool head_request,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t head_end = std::string::npos;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) {
        return std::nullopt;
      }
    }
    head_end += 4;
    const std::optional<std::size_t> length = content_length(std::string_view(buffer_).substr(0, head_end));
    if (head_request || buffer_.starts_with("HTTP/1.1 1")) { // an interim answer has no body
      return take(head_end);
    }
    if (!length) {
      while (fill(deadline)) {
      }
      return take(buffer_.size());
    }
    while (buffer_.size() < head_end + *length) {
      if (!fill(deadline)) {
        return std::nullopt;
      }
    }
    return take(head_end + *length);
  }

  // Receives until `size` bytes in all have come and are kept for read_answer; false when the
  // connection ends or `limit` passes first.
  bool receive_at_least(std::size_t size, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.size() < size) {
      if (!fill(deadline)) {
        return false;
      }
    }
    return true;
  }

  // True when the server has sent something within `limit`, which is left unread.
  bool readable_within(std::chrono::milliseconds limit) {
    if (!buffer_.empty()) {
      return true;
    }
    pollfd waiting{fd_.get(), POLLIN, 0};
    return ::poll(&waiting, 1, static_cast<int>(limit.count())) == 1 && (waiting.revents & POLLIN) != 0;
  }

  // True when the server ends the connection within `limit`, without reading anything it sent:
  // for a client that does not take its answer.
  bool ended_unread_within(std::chrono::milliseconds limit) {
    pollfd ending{fd_.get(), POLLRDHUP, 0};
    return ::poll(&ending, 1, static_cast<int>(limit.count())) == 1 &&
           (ending.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // Ends this side's sending, as `nc -N` does once it has sent its request; the client still
  // reads. (Destroying the client closes its socket: what the server sends then is reset.)
  void end_sending() { ::shutdown(fd_.get(), SHUT_WR); }

  // Ends the connection from this side and tells whether the server closed its side within
  // `limit`: from then on the server no longer counts it.
  bool ended_by_client_within(std::chrono::milliseconds limit) {
    end_sending();
    return closed_within(limit);
  }

  // True when the server closes the connection within `limit` without sending anything more.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.empty()) {
      if (!fill(deadline)) {
        return eof_;
      }
    }
    return false;
  }

private:
  static std::optional<std::size_t> content_length(std::string_view head) {
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
      const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      constexpr std::string_view k_name = "content-length:";
      if (line.size() > k_name.size() && text::iequals_ascii(line.substr(0, k_name.size()), k_name)) {
        return std::stoul(std::string(line.substr(k_name.size())));
      }
    }
    return std::nullopt;
  }

  std::string take(std::size_t size) {
    std::string answer = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return answer;
  }

  // Reads what has arrived by `deadline`; false at the end of the stream or the deadline.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char chunk[65536];
    const ssize_t got = ::recv(fd_.get(), chunk, std::min(sizeof(chunk), piece_), 0);
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    if (pause_.count() > 0) {
      std::this_thread::sleep_for(pause_);
    }
    return true;
  }

  Fd fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::size_t piece_ = 16384;
  std::chrono::milliseconds pause_{0};
  std::string buffer_;
};

} // namespace cti::test
