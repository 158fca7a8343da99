#include <gtest/gtest.h>

#include "gui/links.hpp"

namespace cti::gui {
namespace {

TEST(BrowserAddress, TrimsPrefixesAndEncodesBlanksOnly) {
  const struct {
    const char* text;
    const char* address;
  } cases[] = {
      {"  https://example.com/a b  ", "https://example.com/a%20b"},
      {"https://x/a  b", "https://x/a%20%20b"},
      {"\t\nhttp://x/\u2003", "http://x/"},
      {"example.com/path", "https://example.com/path"},
      {"example.com", "https://example.com"},
      {"HTTPS://x/", "https://HTTPS://x/"},
      {"ftp://x/", "https://ftp://x/"},
      {"-n evil", "https://-n%20evil"},
      {"https://x/?q=a b&r=%41&s=ü", "https://x/?q=a%20b&r=%41&s=ü"},
  };
  for (const auto& c : cases) {
    auto address = browser_address(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(*address, c.address) << c.text;
  }
}

TEST(BrowserAddress, BlankTextIsAnEmptyUrl) {
  for (const char* blank : {"", "   ", "\n\t"}) {
    auto address = browser_address(blank);
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().message, "empty URL");
    // open_url rejects blank text with the same error as browser_address.
    EXPECT_EQ(open_url(blank).error().message, "empty URL");
  }
}

} // namespace
} // namespace cti::gui
