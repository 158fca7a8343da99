/*
 * Checks url_source's labels and site roots: host lowercased, port, path, query and fragment
 * dropped, IPv6 brackets kept, a given label used even when empty, and "Manual" for a missing host
 * or an unparsable URL, whose root is then its own text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ingest/url_source.hpp"

namespace cti::ingest {
namespace {

TEST(UrlSource, LabelsAndSiteRoots) {
  struct Case {
    std::string url;
    std::optional<std::string> given;
    std::string label;
    std::string site_root;
  };
  const std::vector<Case> cases = {
      {"https://News.Example.com:8443/a/b.html?x=1#top", std::nullopt, "news.example.com", "https://news.example.com/"},
      {"http://127.0.0.1:8080/a.html", std::nullopt, "127.0.0.1", "http://127.0.0.1/"},
      {"http://[::1]:8080/a.html", std::nullopt, "[::1]", "http://[::1]/"},
      {"https://example.com/a", "My label", "My label", "https://example.com/"},
      {"https://example.com/a", "", "", "https://example.com/"},
      {"file:///srv/report.pdf", std::nullopt, "Manual", "file://Manual/"},
      {"not a url", std::nullopt, "Manual", "not a url"},
      {"not a url", "Given", "Given", "not a url"},
  };
  for (const Case& c : cases) {
    // The parse result is passed in, so an unparsable URL arrives as an error.
    const UrlSource source = url_source(c.url, net::parse_url(c.url), c.given, "Manual");
    EXPECT_EQ(source.label, c.label) << c.url;
    EXPECT_EQ(source.site_root, c.site_root) << c.url;
  }
}

} // namespace
} // namespace cti::ingest
