#pragma once

#include <string>
#include <string_view>

// The answers of the TAXII server as they go out on the wire.
namespace cti::taxii {

inline constexpr std::string_view k_plain_text = "text/plain; charset=utf-8";

// An answer: its status, its media type (none for a bare status) and its body.
struct Answer {
  int status = 200;
  std::string_view content_type;
  std::string body;
};

// How an answer goes out on its connection.
struct Framing {
  bool closing = false;        // the connection closes after it and says so
  std::string_view keep_alive; // the Keep-Alive value of an answer that keeps it open
};

// The first bytes of every answer, whatever it is.
inline constexpr std::string_view k_answer_start = "HTTP/1.1 ";

// The interim answer to "Expect: 100-continue".
inline constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";

// The status line and the headers of `answer`, ending with the blank line: its headers in name
// order (Allow for a 405, Connection, Content-Length, Content-Type, Keep-Alive).
std::string answer_head(const Answer& answer, const Framing& framing);

} // namespace cti::taxii
