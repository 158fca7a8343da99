/*
 * Tests the request-head helpers through tables of inputs and expected results, printing the input
 * on failure. HeadScanner finds where the head ends in the bytes received so far and refuses bare
 * line feeds, over-long lines and over-large heads. It is exercised on whole buffers and on a
 * buffer grown one byte per scan call. Other tests cover in-place masking of field control bytes,
 * target splitting, percent decoding, origin-form conversion, query form fields, and the Host and
 * Transfer-Encoding checks of request_framing.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "taxii/http_head.hpp"

namespace cti::taxii {
namespace {

using Status = HeadScanner::Status;

TEST(HeadScanner, FindsTheEndOfTheHeadOrWhyItIsRefused) {
  // A line of exactly k_max_head_line bytes is the longest accepted; one more byte gives a
  // long-line status even before its CRLF arrives.
  const std::string line(k_max_head_line, 'a');
  // head_size counts through the blank line's CRLF. The first case gives 16 + 9 + 2 = 27, and in
  // the second the 18-byte head ends before the pipelined GET /next. A trailing lone CR still
  // reports more because an LF may follow.
  struct Case {
    std::string received;
    Status status;
    std::size_t head_size = 0;
  };
  // clang-format off
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", Status::complete, 27},
      {"GET / HTTP/1.1\r\n\r\nGET /next", Status::complete, 18},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r", Status::more},
      {"GET / HTTP/1.1\r\nHost: x\r\n", Status::more},
      {"\r\n", Status::complete, 2},
      {"GET / HTTP/1.1\n\n", Status::bare_line_feed},
      {"GET / HTTP/1.1\r\nHost: x\n", Status::bare_line_feed},
      {"\n", Status::bare_line_feed},
      {line + "\r\n\r\n", Status::complete, k_max_head_line + 4},
      {line + "a\r\n\r\n", Status::long_request_line},
      {line + "a", Status::long_request_line},
      {line + "\r", Status::more},
      {"GET / HTTP/1.1\r\n" + line + "\r\n\r\n", Status::complete, k_max_head_line + 20},
      {"GET / HTTP/1.1\r\n" + line + "a\r\n", Status::long_field_line},
      {"GET / HTTP/1.1\r\n" + line + "aa", Status::long_field_line},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A fresh scanner per case, so no state carries over between inputs.
    HeadScanner scanner;
    EXPECT_EQ(scanner.scan(c.received), c.status) << c.received.substr(0, 40);
    // head_size is only checked once the head is complete.
    if (c.status == Status::complete) {
      EXPECT_EQ(scanner.head_size(), c.head_size) << c.received.substr(0, 40);
    }
  }
}

TEST(HeadScanner, ScansBytesAsTheyArriveAndBoundsTheWholeHead) {
  const std::string head = "GET /taxii2/ HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer k\r\n\r\n";
  HeadScanner scanner;
  std::string received;
  // Every proper prefix, including one ending in the final CR, must report more; only the last
  // byte completes the head, and head_size then equals the full length.
  for (std::size_t i = 0; i + 1 < head.size(); ++i) {
    received += head[i];
    ASSERT_EQ(scanner.scan(received), Status::more) << i;
  }
  received += head.back();
  EXPECT_EQ(scanner.scan(received), Status::complete);
  EXPECT_EQ(scanner.head_size(), head.size());

  HeadScanner large;
  std::string many = "GET / HTTP/1.1\r\n";
  Status status = Status::more;
  // The k_max_head + 100 bound ends the loop even if the scanner never refuses; status would then
  // stay more and the expectation fails.
  while (status == Status::more && many.size() <= k_max_head + 100) {
    many += "X: " + std::string(1000, 'a') + "\r\n";
    status = large.scan(many);
  }
  EXPECT_EQ(status, Status::large_head);
}

// Control bytes other than tab in field lines, including DEL and a lone CR, become 0xFF in place.
// The request line is left untouched. A NUL or a folded line starting with space or tab refuses
// the whole head.
TEST(HttpHead, MaskFieldControlsKeepsTheRequestLineAndRefusesNulAndFolds) {
  struct Case {
    std::string head;
    bool accepted;
    std::string masked;
  };
  // clang-format off
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: b\tc\r\n\r\n", true, "GET / HTTP/1.1\r\nA: b\tc\r\n\r\n"},
      {"GET / HTTP/1.1\r\nA: b\x01" "c\x7f\r\n\r\n", true, "GET / HTTP/1.1\r\nA: b\xff" "c\xff\r\n\r\n"},
      {"GET /\x01 HTTP/1.1\r\n\r\n", true, "GET /\x01 HTTP/1.1\r\n\r\n"},
      {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", true, "GET / HTTP/1.1\r\nA: b\xff" "c\r\n\r\n"},
      {std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 27), false, ""},
      {"GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", false, ""},
      {"GET / HTTP/1.1\r\nA: b\r\n\tc\r\n\r\n", false, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The function edits its argument, so each case works on a copy.
    std::string head = c.head;
    EXPECT_EQ(mask_field_controls(head), c.accepted) << c.head;
    if (c.accepted) {
      EXPECT_EQ(head, c.masked);
    }
  }
}

TEST(HttpHead, TargetsSplitAndDecode) {
  struct Split {
    std::string target, path, query;
  };
  // The query is everything after the first '?'. A '#' fragment is cut first, so /a#f?x=1 has no
  // query. Absolute-form targets keep scheme and host in the path.
  const Split splits[] = {
      {"/a/b", "/a/b", ""},
      {"/a?x=1&y", "/a", "x=1&y"},
      {"/a?x?y", "/a", "x?y"},
      {"/a#f?x=1", "/a", ""},
      {"/a?x=1#f", "/a", "x=1"},
      {"/a?", "/a", ""},
      {"http://h/a?q", "http://h/a", "q"},
  };
  for (const Split& s : splits) {
    const TargetParts parts = split_target(s.target);
    EXPECT_EQ(parts.path, s.path) << s.target;
    EXPECT_EQ(parts.query, s.query) << s.target;
  }

  // Either hex case decodes, malformed or truncated escapes are copied as written, and '+' stays
  // literal unless Plus::space is passed. %00 yields a real NUL byte.
  EXPECT_EQ(percent_decode("a%2Fb%2fc"), "a/b/c");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("a+b%2B"), "a+b+");
  EXPECT_EQ(percent_decode("a+b%2B", Plus::space), "a b+");
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
}

TEST(HttpHead, OriginFormOfATarget) {
  // The scheme matches case-insensitively, and a missing path becomes '/' only without a query. An
  // empty port is allowed, but an empty host, userinfo, non-numeric port, other schemes,
  // authority-form, asterisk-form and empty targets give nullopt.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/a?q", "/a?q"},
      {"http://h/a?q", "/a?q"},
      {"HtTpS://h:8080/a", "/a"},
      {"http://[::1]:80/a", "/a"},
      {"http://h", "/"},
      {"http://h?q", "?q"},
      {"http://h:/a", "/a"},
      {"http:///a", std::nullopt},
      {"http://:80/a", std::nullopt},
      {"http://u@h/a", std::nullopt},
      {"http://h:x/a", std::nullopt},
      {"ftp://h/a", std::nullopt},
      {"h:80", std::nullopt},
      {"*", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [target, origin] : cases) {
    EXPECT_EQ(origin_form(target), origin) << target;
  }
}

TEST(HttpHead, FormFieldsKeepOrderRepeatsAndEmptyValues) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Pairs keep input order and repeats. Empty segments are skipped, a bare name gets an empty
  // value and only the first '=' splits. Names and values decode with '+' as space, so lim%69t=+2
  // gives limit and " 2".
  EXPECT_EQ(form_fields("limit=5&next=a%26b&limit=6"), (Fields{{"limit", "5"}, {"next", "a&b"}, {"limit", "6"}}));
  EXPECT_EQ(form_fields("&&limit&=1&a=b=c&lim%69t=+2&"),
            (Fields{{"limit", ""}, {"", "1"}, {"a", "b=c"}, {"limit", " 2"}}));
  EXPECT_EQ(form_fields(""), Fields{});
}

TEST(HttpHead, RequestFramingAsHttp11HasIt) {
  using Values = std::vector<std::string_view>;
  // HTTP/1.1 needs exactly one Host, empty or a name or bracketed IPv6/IPvFuture literal plus an
  // optional digit port; HTTP/1.0 allows none but not two. Codings from all lines form one list
  // that must end in a single bare chunked, with gzip allowed before it. Under HTTP/1.0 chunked
  // gives close_after.
  const struct {
    int minor;
    Values hosts;
    Values codings;
    RequestFraming framing;
  } cases[] = {
      {1, {"x"}, {}, RequestFraming::sound},
      {1, {"127.0.0.1:8080"}, {}, RequestFraming::sound},
      {1, {"[::1]:80"}, {}, RequestFraming::sound},
      {1, {""}, {}, RequestFraming::sound}, // a target without an authority
      {1, {}, {}, RequestFraming::refused},
      {1, {"a", "b"}, {}, RequestFraming::refused},
      {1, {"a b"}, {}, RequestFraming::refused},
      {1, {"user@host"}, {}, RequestFraming::refused},
      {1, {"host/path"}, {}, RequestFraming::refused},
      {1, {"a:1:2"}, {}, RequestFraming::refused},
      {1, {"a:"}, {}, RequestFraming::sound}, // an empty port
      {1, {"a:8o"}, {}, RequestFraming::refused},
      {1, {"%41b.c"}, {}, RequestFraming::sound},
      {1, {"a%4"}, {}, RequestFraming::refused},
      {1, {"[::1"}, {}, RequestFraming::refused},
      {1, {"[]"}, {}, RequestFraming::refused},
      {1, {"[fe80::1:2]"}, {}, RequestFraming::sound},
      {1, {"[1.2.3.4]"}, {}, RequestFraming::refused},
      {1, {"[v7.a:b]:1"}, {}, RequestFraming::sound},
      {1, {"[::1]x"}, {}, RequestFraming::refused},
      {0, {}, {}, RequestFraming::sound},
      {0, {"a", "b"}, {}, RequestFraming::refused},
      {1, {"x"}, {"chunked"}, RequestFraming::sound},
      {1, {"x"}, {"Chunked"}, RequestFraming::sound},
      {1, {"x"}, {"gzip, chunked"}, RequestFraming::sound},
      {1, {"x"}, {"gzip", "chunked"}, RequestFraming::sound},
      {1, {"x"}, {" , gzip ,, chunked , "}, RequestFraming::sound},
      {1, {"x"}, {"identity"}, RequestFraming::refused},
      {1, {"x"}, {"chunked, identity"}, RequestFraming::refused},
      {1, {"x"}, {"chunked", "gzip"}, RequestFraming::refused},
      {1, {"x"}, {"chunked, chunked"}, RequestFraming::refused},
      {1, {"x"}, {"chunked", "chunked"}, RequestFraming::refused},
      {1, {"x"}, {"chunked;x=1"}, RequestFraming::refused},
      {1, {"x"}, {"gzip;q=1, chunked"}, RequestFraming::refused},
      {1, {"x"}, {"x-unknown"}, RequestFraming::refused},
      {1, {"x"}, {""}, RequestFraming::refused},
      {1, {"x"}, {" , "}, RequestFraming::refused},
      {0, {}, {"chunked"}, RequestFraming::close_after},
      {0, {}, {"identity"}, RequestFraming::refused},
  };
  for (const auto& c : cases) {
    // Hosts and codings are bracketed in the failure text so empty and blank values stay visible.
    std::string shown = "HTTP/1." + std::to_string(c.minor) + " hosts";
    for (const auto host : c.hosts) {
      shown += " [" + std::string(host) + "]";
    }
    shown += " codings";
    for (const auto coding : c.codings) {
      shown += " [" + std::string(coding) + "]";
    }
    EXPECT_EQ(request_framing(c.minor, c.hosts, c.codings), c.framing) << shown;
  }
}

} // namespace
} // namespace cti::taxii
