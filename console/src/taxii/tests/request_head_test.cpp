/*
 * Feeds raw HTTP request heads to read_head and checks either the status that refuses the head or
 * what is read from it: the target, whether the connection closes, whether a 100-continue is owed,
 * whether the body is too large, and the Accept lines kept.
 */
#include <string>

#include <gtest/gtest.h>

#include "taxii/request_head.hpp"

namespace cti::taxii {
namespace {

// The table shows these rules. HTTP/1.0 closes unless it asks for keep-alive, and a Close token
// anywhere in Connection closes. An unknown 1.x minor version is read. Expect is honoured only on
// 1.1. An oversized body, or chunked on 1.0, closes the connection. A 1.1 head without Host,
// version 2, an unknown method, a non-http absolute target, a non-chunked transfer coding or a NUL
// byte gives 400.
TEST(ReadHead, WhatAHeadAsksOfTheAnswerAndTheConnection) {
  struct Case {
    std::string head;
    int refused = 0; // the status it is refused with; 0 when it is read
    std::string target = {};
    bool closing = false;
    bool expects_continue = false;
    bool body_too_large = false;
    std::size_t accept_lines = 0;
  };
  // clang-format off
  const Case cases[] = {
      {"GET /taxii2/?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/taxii2/?a=1"},
      {"GET http://x:8080/taxii2/ HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/taxii2/"},
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 0, "*"},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n", 0, "/", true},
      {"GET / HTTP/1.0\r\n\r\n", 0, "/", true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, "/"},
      {"GET / HTTP/1.5\r\nHost: x\r\n\r\n", 0, "/"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n", 0, "/", false, true},
      {"POST / HTTP/1.0\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: keep-alive\r\n\r\n", 0, "/"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\nExpect: 100-continue\r\n\r\n", 0, "/", true, false, true},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n", 0, "/", true},
      {"GET / HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\naccept: */*\r\n\r\n", 0, "/", false, false, false, 2},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET ftp://x/ HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {std::string("GET / HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 35), 400},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each case gets its own copy of the head and a fresh parser, so nothing carries over between
    // cases.
    std::string head = c.head;
    RequestParser parser;
    const auto read = read_head(head, parser);
    if (c.refused != 0) {
      ASSERT_TRUE(std::holds_alternative<int>(read)) << c.head;
      EXPECT_EQ(std::get<int>(read), c.refused) << c.head;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<RequestHead>(read)) << c.head;
    const RequestHead& got = std::get<RequestHead>(read);
    EXPECT_EQ(got.target, c.target) << c.head;
    EXPECT_EQ(got.closing, c.closing) << c.head;
    EXPECT_EQ(got.expects_continue, c.expects_continue) << c.head;
    EXPECT_EQ(got.body_too_large, c.body_too_large) << c.head;
    EXPECT_EQ(got.accept.size(), c.accept_lines) << c.head;
    // The request built from the head keeps the same Accept lines. The two differently-cased
    // Accept headers count as two lines.
    EXPECT_EQ(got.request().accept.size(), c.accept_lines) << c.head;
  }
}

} // namespace
} // namespace cti::taxii
