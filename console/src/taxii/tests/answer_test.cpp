/*
 * Checks answer_head's exact status line and headers for several answers, under a kept framing
 * that carries Keep-Alive and a closing one that sends "Connection: close". Headers come in name
 * order, Content-Length is the body size (2 for "{}"), and 405 adds "Allow: GET, HEAD".
 */
#include <gtest/gtest.h>

#include "taxii/answer.hpp"

namespace cti::taxii {
namespace {

TEST(AnswerHead, StatusLineAndHeadersInNameOrder) {
  const Framing kept{false, "timeout=5, max=1000"};
  // The closing framing's keep-alive text never appears in any expected head.
  const Framing closing{true, "unused"};
  struct Case {
    Answer answer;
    Framing framing;
    std::string head;
  };
  const Case cases[] = {
      {{200, "application/json", "{}"},
       kept,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: application/json\r\nKeep-Alive: timeout=5, "
       "max=1000\r\n\r\n"},
      {{405, {}, {}},
       closing,
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nConnection: close\r\n"
       "Content-Length: 0\r\n\r\n"},
      {{406, {}, {}},
       kept,
       "HTTP/1.1 406 Not Acceptable\r\nContent-Length: 0\r\nKeep-Alive: timeout=5, max=1000\r\n\r\n"},
      {{429, {}, {}}, closing, "HTTP/1.1 429 Too Many Requests\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {{503, {}, {}}, closing, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // The status is streamed so a failing case can be told apart.
    EXPECT_EQ(answer_head(c.answer, c.framing), c.head) << c.answer.status;
  }
}

} // namespace
} // namespace cti::taxii
