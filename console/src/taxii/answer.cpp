#include "taxii/answer.hpp"

#include <fmt/format.h>

namespace cti::taxii {

namespace {

std::string_view reason_of(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 414:
    return "URI Too Long";
  default:
    return "Internal Server Error";
  }
}

} // namespace

std::string answer_head(const Answer& answer, const Framing& framing) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_of(answer.status));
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
  if (!framing.closing) {
    fmt::format_to(std::back_inserter(head), "Keep-Alive: {}\r\n", framing.keep_alive);
  }
  head += "\r\n";
  return head;
}

} // namespace cti::taxii
