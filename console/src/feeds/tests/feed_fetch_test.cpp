/*
 * Tests feed_source_label, which picks the label shown for a feed, and fetch_and_parse, which
 * downloads a URL with net::HttpClient and passes the body to the feed parser. The fixture
 * registers three routes on a local test::HttpStub and then starts it. Each test can then request
 * a feed, an HTML page or a 404 by path and compare the exact error text it gets back.
 */
#include <gtest/gtest.h>

#include "feeds/feed_fetch.hpp"
#include "http_stub.hpp"
#include "net/http_client.hpp"

namespace cti::feeds {
namespace {

// A present title always wins, even an empty one, which gives an empty label and not the URL. The
// Infosecurity Magazine label is used only when there is no title and the URL names that magazine,
// or when the title is itself that magazine's URL.
TEST(FeedSourceLabel, TitleElseUrlAndTheMagazineRule) {
  ParsedFeed titled;
  titled.title = "Some Blog";
  ParsedFeed untitled;
  ParsedFeed empty_title;
  empty_title.title = "";
  ParsedFeed url_title;
  url_title.title = "https://www.infosecurity-magazine.com/rss/news/";

  EXPECT_EQ(feed_source_label(titled, "https://www.infosecurity-magazine.com/rss/news/"), "Some Blog");
  EXPECT_EQ(feed_source_label(untitled, "https://blog.example/feed"), "https://blog.example/feed");
  EXPECT_EQ(feed_source_label(untitled, "https://www.infosecurity-magazine.com/rss/news/"), "Infosecurity Magazine");
  EXPECT_EQ(feed_source_label(empty_title, "https://www.infosecurity-magazine.com/rss/"), "");
  EXPECT_EQ(feed_source_label(url_title, "https://other.example/feed"), "Infosecurity Magazine");
  EXPECT_EQ(infosecurity_source_label(), "Infosecurity Magazine");
}

class FetchAndParse : public ::testing::Test {
protected:
  void SetUp() override {
    stub_.server().Get("/rss", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<rss><channel><title>T</title><item><link>https://x/1</link></item></channel></rss>",
                      "application/rss+xml");
    });
    stub_.server().Get("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>not a feed</body></html>", "text/html");
    });
    // Only a status is set, so the client sees a 404 with no body and must fail before anything is
    // parsed.
    stub_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    stub_.start();
  }
  test::HttpStub stub_;
  // A client built from default options; the dereference assumes create succeeds.
  net::HttpClient client_ = *net::HttpClient::create({});
};

TEST_F(FetchAndParse, ParsesAFeed) {
  const auto feed = fetch_and_parse(client_, stub_.url("/rss"));
  ASSERT_TRUE(feed) << feed.error().message;
  EXPECT_EQ(feed->title, "T");
  EXPECT_EQ(feed->entries.size(), 1U);
}

TEST_F(FetchAndParse, ReportsStatusParseAndClientErrors) {
  const auto missing = fetch_and_parse(client_, stub_.url("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "HTTP status client error (404 Not Found) for url (" + stub_.url("/missing") + ")");

  // A 200 response whose body is not a feed fails as "parse failed", and the parser's own reason
  // is kept among the causes.
  const auto html = fetch_and_parse(client_, stub_.url("/html"));
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message, "parse failed");
  EXPECT_FALSE(html.error().causes.empty());

  // A non-HTTP scheme is refused by the client before any request is made, and it is reported as a
  // builder error that names the URL.
  const auto file = fetch_and_parse(client_, "file:///etc/passwd");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "builder error for url (file:///etc/passwd)");
}

} // namespace
} // namespace cti::feeds
