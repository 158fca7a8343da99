/*
 * Tests of the libcurl loader. The version check refuses a library older than the minimum the
 * program needs. The option wrapper keeps the first option libcurl refuses, with that option's
 * name, even when later settings are refused too.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/curl_library.hpp"

namespace cti::net::curl {
namespace {

// Each case pairs a packed version number with the text that messages show. A zero number is
// refused like any older library.
TEST(CurlLibrary, ALibcurlOlderThanTheProgramNeedsIsRefused) {
  const struct {
    unsigned version_num;
    const char* version;
    bool accepted;
  } cases[] = {
      {0x075400, "7.84.0", false}, {0x074400, "7.68.0", false}, {0, "unknown", false},
      {0x075500, "7.85.0", true},  {0x075801, "7.88.1", true},  {0x080500, "8.5.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_version(c.version_num, c.version).has_value(), c.accepted) << c.version;
  }
  EXPECT_EQ(check_version(0x075400, "7.84.0").error().message,
            "libcurl.so.4 is libcurl 7.84.0, older than the 7.85.0 this program needs");
  // After the checks above, load() must still succeed on the libcurl actually installed.
  EXPECT_TRUE(load());
}

TEST(CurlLibrary, TheFirstOptionLibcurlRefusesIsKeptAndNamed) {
  ASSERT_TRUE(load());
  const Easy easy(library().easy_init());
  ASSERT_TRUE(easy);
  Options options(easy.get());
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_MAXREDIRS, 5L);
  // Both options so far are valid, so no refusal is recorded yet.
  EXPECT_TRUE(options.result());
  options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,no-such-protocol");
  options.set(CURLOPT_MAXREDIRS, -5L); // refused too, but the first refusal is the one told
  EXPECT_EQ(options.result().error().message, "libcurl refused option REDIR_PROTOCOLS_STR: Unsupported protocol");
}

} // namespace
} // namespace cti::net::curl
