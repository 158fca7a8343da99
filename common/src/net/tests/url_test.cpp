/*
 * Tests parse_url's normalisation and rejections, encode_path_segment and form_urlencode against
 * fixed expectations. Each case loop reports the failing input, so one bad case does not hide the
 * others.
 */
#include <gtest/gtest.h>

#include "net/url.hpp"

namespace cti::net {
namespace {

TEST(Url, ParsesAndNormalises) {
  struct Case {
    const char* input;
    const char* host;
    HostKind kind;
    const char* path;
    const char* href;
  };
  // Each row traces one rule. Scheme and host are lower-cased, but the path keeps its case. The
  // default port 80 is dropped and dot segments are resolved. "0x7f.1" reads hex 127 as the first
  // byte and 1 as the remaining 24 bits, giving 127.0.0.1. Octal "010" is 8. Backslashes turn into
  // slashes only before the query, and "1.2.3.4.example" stays a domain because its last label is
  // no number.
  const Case cases[] = {
      {"https://a.b", "a.b", HostKind::domain, "/", "https://a.b/"},
      {"HTTP://WWW.Example.COM/Report/A.PDF?x=1#top", "www.example.com", HostKind::domain, "/Report/A.PDF",
       "http://www.example.com/Report/A.PDF?x=1#top"},
      {"http://a.b:80/x/./y/../z", "a.b", HostKind::domain, "/x/z", "http://a.b/x/z"},
      {"https://a.b:8443/", "a.b", HostKind::domain, "/", "https://a.b:8443/"},
      {"http://8.8.8.8/dns", "8.8.8.8", HostKind::ipv4, "/dns", "http://8.8.8.8/dns"},
      {"http://0x7f.1/", "127.0.0.1", HostKind::ipv4, "/", "http://127.0.0.1/"},
      {"http://010.1.1.1/", "8.1.1.1", HostKind::ipv4, "/", "http://8.1.1.1/"},
      {"http://[0:0::1]/x", "[::1]", HostKind::ipv6, "/x", "http://[::1]/x"},
      {"http://b\u00FCcher.de/\u00FC x", "xn--bcher-kva.de", HostKind::domain, "/%C3%BC%20x",
       "http://xn--bcher-kva.de/%C3%BC%20x"},
      {"  http://a.b\\c\\d?e\\f\n", "a.b", HostKind::domain, "/c/d", "http://a.b/c/d?e\\f"},
      {"http://user:pw@a.b/x", "a.b", HostKind::domain, "/x", "http://user:pw@a.b/x"},
      {"ftp://files.example.org/pub", "files.example.org", HostKind::domain, "/pub", "ftp://files.example.org/pub"},
      {"http://1.2.3.4.example/", "1.2.3.4.example", HostKind::domain, "/", "http://1.2.3.4.example/"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    // ASSERT stops the test on a parse failure, so the dereferences below never touch an error
    // result.
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->host_kind, c.kind) << c.input;
    EXPECT_EQ(url->path, c.path) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(Url, RejectsWhatIsNoAbsoluteUrl) {
  // "example.0x" fails because "0x" counts as a hex number, which forces IPv4 parsing, and
  // "example" is no number. The zone id "%25eth0" is refused even though the brackets hold a valid
  // address.
  const char* cases[] = {
      "http://300.1.1.1/x",   // dotted number out of range
      "http://1.2.3.256/",    //
      "http://1.2.3.4.5/",    // five numbers
      "http://example.0x/",   // a last label that is a number makes an IPv4 host
      "http://a.b:99999/",    // port out of range
      "http://exa mple.com/", // blank in the host
      "/relative/path",       //
      "example.com/x",        //
      "http://[fe80::1%25eth0]/",
      "",
  };
  for (const char* input : cases) {
    EXPECT_FALSE(parse_url(input)) << input;
  }
}

TEST(Url, EncodesOnePathSegment) {
  // Dot-only segments "." and ".." are encoded whole, while "..." is kept. ':' survives so IPv6
  // text stays readable, and NUL, CR and LF are escaped byte by byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"2001:db8::1", "2001:db8::1"},
      {"d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a-b_c~d", "a-b_c~d"},
      {"../../files/x?y", "..%2F..%2Ffiles%2Fx%3Fy"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"a b#c%d&e", "a%20b%23c%25d%26e"},
      {std::string_view("\r\n\0", 3), "%0D%0A%00"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"", ""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(encode_path_segment(value), expected) << value;
  }
}

TEST(Url, FormEncodesFieldsInOrder) {
  // Blanks become "+", while "+" and "~" themselves are escaped, and an empty field list gives an
  // empty body.
  EXPECT_EQ(form_urlencode({{"url", "http://x.example/a?b=1&c=d e"}}),
            "url=http%3A%2F%2Fx.example%2Fa%3Fb%3D1%26c%3Dd+e");
  EXPECT_EQ(form_urlencode({{"host", "1.2.3.4"}, {"k", "*-._~+"}}), "host=1.2.3.4&k=*-._%7E%2B");
  EXPECT_EQ(form_urlencode({}), "");
}

} // namespace
} // namespace cti::net
