/*
 * Renders an Answer's status line and headers for writing ahead of its body, whose byte count goes
 * in Content-Length.
 */
#include "taxii/answer.hpp"

#include <fmt/format.h>

#include "net/http_status.hpp"

namespace cti::taxii {

std::string answer_head(const Answer& answer, const Framing& framing) {
  std::string head = fmt::format("{}{}\r\n", k_answer_start, net::status_text(answer.status));
  if (answer.status == 405) {
    head += "Allow: GET, HEAD\r\n";
  }
  if (framing.closing) {
    head += "Connection: close\r\n";
  }
  fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", answer.body.size());
  if (!answer.content_type.empty()) {
    fmt::format_to(std::back_inserter(head), "Content-Type: {}\r\n", answer.content_type);
  }
  // An answer that keeps the connection open states its Keep-Alive value; a closing one states
  // Connection: close instead.
  if (!framing.closing) {
    fmt::format_to(std::back_inserter(head), "Keep-Alive: {}\r\n", framing.keep_alive);
  }
  head += "\r\n";
  return head;
}

} // namespace cti::taxii
