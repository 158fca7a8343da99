/*
 * End-to-end checks of the ingest-single-feed command. SetUp registers RSS, Atom and JSON Feed
 * documents and the article pages they link to on an HttpStub, and each test runs the command in a
 * Sandbox and then queries the database file it wrote. ingest trims the run's standard error to
 * the command's own lines so tests can compare it exactly. text returns a query's first column as
 * a string. version_ is the one value a test changes while the stub is serving; setting it changes
 * what the next fetch of /rss.xml returns.
 */
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

// Builds an article whose stored text (see StoresOneItemPerEntryOfEachFormat) is expected to be
// only its two paragraphs joined by a blank line, so the title, script, nav, h1 and footer around
// them must all be dropped by extraction.
std::string feed_article_page(const std::string& topic, const std::string& indicators) {
  return "<html><head><title>" + topic +
         "</title><script>window.dataLayer = [];</script></head><body>"
         "<nav><a href=\"/\">Home</a></nav><article><h1>" +
         topic +
         "</h1>"
         "<p>Researchers observed a new " +
         topic +
         " campaign targeting several organisations this week.</p>"
         "<p>The operators used infrastructure at " +
         indicators +
         " during the intrusion.</p>"
         "</article><footer>Copyright</footer></body></html>";
}

class IngestSingleFeed : public ::testing::Test {
protected:
  void SetUp() override {
    auto& s = stub_.server();
    s.Get("/rss.xml", [this](const httplib::Request&, httplib::Response& res) {
      // The second version dates the first entry later; the stored earlier time must stay.
      const std::string date = version_ == 0 ? "Wed, 01 May 2024 08:30:00 GMT" : "Fri, 03 May 2024 08:30:00 GMT";
      // The second item's 10:00 +0200 is expected back as 08:00+00:00, so stored times are
      // converted to UTC.
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>RSS Lab</title>"
                      "<item><title>Loader &amp; friends</title><link>" +
                          stub_.url("/a/loader") +
                          "</link>"
                          "<pubDate>" +
                          date +
                          "</pubDate></item>"
                          "<item><title>Second post</title><link>" +
                          stub_.url("/a/second") +
                          "</link>"
                          "<pubDate>Thu, 02 May 2024 10:00:00 +0200</pubDate></item></channel></rss>",
                      "application/rss+xml");
    });
    s.Get("/atom.xml", [this](const httplib::Request&, httplib::Response& res) {
      // The entry has two links, and the test expects the alternate one (/a/atom) as the item's
      // URL. It also expects the published time, nanoseconds kept, to win over the earlier updated
      // time.
      res.set_content(
          "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom Lab</title><entry><title>Atom entry</title>"
          "<link rel=\"self\" href=\"" +
              stub_.url("/self") + "\"/><link rel=\"alternate\" href=\"" + stub_.url("/a/atom") +
              "\"/><published>2026-01-02T03:04:05.123456789Z</published>"
              "<updated>2024-04-30T12:00:00Z</updated></entry></feed>",
          "application/atom+xml");
    });
    s.Get("/feed.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"https://jsonfeed.org/version/1.1","title":"JSON Lab","items":[{"id":"1","url":")" +
                          stub_.url("/a/json") +
                          R"(","title":"JSON entry","date_published":"2024-04-29T06:00:00+00:00"}]})",
                      "application/feed+json");
    });
    // Each entry except the last takes a different skip path, and this order fixes the order of
    // the warning lines that SkippedEntriesPrintTheirLineAndTheCommandGoesOn compares exactly. The
    // channel has no title, so the feed is labelled by its URL.
    s.Get("/edge.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<rss version=\"2.0\"><channel>"
                      "<item><title>No link</title></item>"
                      "<item><title>Pipe</title><link>" +
                          stub_.url("/a/x|y") +
                          "</link></item>"
                          "<item><title>Empty</title><link>" +
                          stub_.url("/empty") +
                          "</link></item>"
                          "<item><title>Nav</title><link>" +
                          stub_.url("/nav") +
                          "</link></item>"
                          "<item><title>Gone</title><link>" +
                          stub_.url("/gone") +
                          "</link></item>"
                          "<item><title>Cut</title><link>" +
                          stub_.url("/cut") +
                          "</link></item>"
                          "<item><title>Local file</title><link>file:///etc/passwd</link></item>"
                          "<item><title>Last</title><link>" +
                          stub_.url("/a/last") +
                          "</link></item>"
                          "</channel></rss>",
                      "application/rss+xml");
    });
    s.Get("/a/loader", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed_article_page("loader", "8.8.4.4 and https://evil-cdn.net/payload.bin"), "text/html");
    });
    s.Get("/a/second", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed_article_page("wiper", "hash 44d88612fea8a8f36de82e1278abb02f"), "text/html");
    });
    // name is captured by value because the loop variable ends with the loop while the handler
    // lives on.
    for (const std::string name : {"atom", "json", "last"}) {
      s.Get("/a/" + name, [name](const httplib::Request&, httplib::Response& res) {
        res.set_content(feed_article_page(name + " botnet", "1.0.0.1"), "text/html");
      });
    }
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/html"); });
    s.Get("/nav", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><nav><a href=\"/\">Home</a></nav><script>var a = 1;</script></body></html>",
                      "text/html");
    });
    // No body at all: the test expects a bad-status line and then an empty-html skip for this same
    // URL.
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Promises 1000 bytes and ends the connection after a few.
      res.set_content_provider(1000, "text/html", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("<html>", 6);
        return false;
      });
    });
    s.Get("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!DOCTYPE html><html><body><p>Not a feed</p></body></html>", "text/html");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    stub_.start();
  }

  // The run's standard error reduced to the lines of the command itself (start-up may add its own).
  RunResult ingest(const std::string& path) {
    RunResult run = sandbox_.run({"ingest-single-feed", stub_.url(path)});
    std::string own;
    std::size_t start = 0;
    // Walks the text line by line. Each slice keeps its newline, and a last line without one runs
    // to the end. Once the kept text starts with an Error: line, every later line is kept too, so
    // an error's blank line and Caused by: chain survive, while start-up lines before it with
    // neither prefix are dropped.
    while (start < run.err.size()) {
      const std::size_t end = run.err.find('\n', start);
      const std::string line = run.err.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
      if (line.starts_with("[!] ") || line.starts_with("Error: ") || own.starts_with("Error: ")) {
        own += line;
      }
      start = end == std::string::npos ? run.err.size() : end + 1;
    }
    run.err = own;
    return run;
  }

  // Fails the current test if the database cannot be opened; the handle is moved out of the
  // result.
  db::Db open_db() {
    auto db = db::Db::open(sandbox_.db_path().string());
    EXPECT_TRUE(db);
    return std::move(*db);
  }

  // A failed query returns its message in angle brackets instead of a value, so an assertion shows
  // the reason rather than an empty string.
  std::string text(db::Db& db, const std::string& sql) {
    auto value = db.query_row(sql, [](db::Stmt& s) { return s.get_text(0); });
    return value ? *value : "<error: " + value.error().message + ">";
  }

  Sandbox sandbox_;
  // Atomic because the test thread writes it while the stub's handler thread reads it.
  std::atomic<int> version_{0};
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  HttpStub stub_;
};

TEST_F(IngestSingleFeed, StoresOneItemPerEntryOfEachFormat) {
  // All three formats go into the same database, so the ids queried below follow this order.
  for (const std::string path : {"/rss.xml", "/atom.xml", "/feed.json"}) {
    const auto run = ingest(path);
    EXPECT_EQ(run.exit_code, 0) << path << run.err;
  }
  auto db = open_db();
  // The stub's base URL is stripped so rows read as paths. There is one row per item, in id order.
  const std::string items =
      text(db, "SELECT group_concat(source || ' | ' || title || ' | ' || replace(item_url, '" + stub_.url("") +
                   "', '') || ' | ' || published_at || ' | ' || confidence, '\n') "
                   "FROM (SELECT * FROM items ORDER BY id)");
  EXPECT_EQ(items, "RSS Lab | Loader & friends | /a/loader | 2024-05-01T08:30:00+00:00 | Medium\n"
                   "RSS Lab | Second post | /a/second | 2024-05-02T08:00:00+00:00 | Medium\n"
                   "Atom Lab | Atom entry | /a/atom | 2026-01-02T03:04:05.123456789+00:00 | Medium\n"
                   "JSON Lab | JSON entry | /a/json | 2024-04-29T06:00:00+00:00 | Medium");
  EXPECT_EQ(text(db, "SELECT content FROM items WHERE title = 'Loader & friends'"),
            "Researchers observed a new loader campaign targeting several organisations this week.\n\n"
            "The operators used infrastructure at 8.8.4.4 and https://evil-cdn.net/payload.bin during the intrusion.");
  EXPECT_EQ(text(db, "SELECT group_concat(type || '=' || value, ' ') FROM (SELECT * FROM iocs ORDER BY item_id, id)"),
            "ip=8.8.4.4 url=https://evil-cdn.net/payload.bin md5=44d88612fea8a8f36de82e1278abb02f ip=1.0.0.1 "
            "ip=1.0.0.1");
}

TEST_F(IngestSingleFeed, EndsWithTheIngestedLineAndStoresNoDuplicatesOnASecondRun) {
  const auto first = ingest("/rss.xml");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "[+] Ingested: RSS Lab\n");
  EXPECT_EQ(first.err, "");
  // The next fetch of /rss.xml dates the loader entry two days later.
  version_ = 1;
  const auto second = ingest("/rss.xml");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "[+] Ingested: RSS Lab\n");
  auto db = open_db();
  // Two items and three indicators (the IP and URL from loader, the hash from second) show that
  // the second run added nothing.
  EXPECT_EQ(text(db, "SELECT count(*) || ' ' || (SELECT count(*) FROM iocs) FROM items"), "2 3");
  EXPECT_EQ(text(db, "SELECT published_at FROM items WHERE title = 'Loader & friends'"), "2024-05-01T08:30:00+00:00");
}

TEST_F(IngestSingleFeed, FeedFailuresEndTheCommand) {
  const auto missing = ingest("/missing");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: HTTP status client error (404 Not Found) for url (" + stub_.url("/missing") + ")\n");
  const auto html = ingest("/html");
  EXPECT_EQ(html.exit_code, 1);
  // Only the prefix is compared. The cause chain after it is kept by ingest because the first kept
  // line is this Error: line.
  EXPECT_TRUE(html.err.starts_with("Error: parse failed: " + stub_.url("/html") + "\n\nCaused by:\n")) << html.err;
  EXPECT_EQ(html.out, "");
}

TEST_F(IngestSingleFeed, SkippedEntriesPrintTheirLineAndTheCommandGoesOn) {
  const auto run = ingest("/edge.xml");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string feed = stub_.url("/edge.xml");
  // /gone, /cut and the file URL each print their own failure line and then the empty-html skip,
  // so a failed fetch carries on as an empty page.
  EXPECT_EQ(run.err, "[!] entry without link in " + feed +
                         "\n"
                         "[!] bad url candidate (has '|'): " +
                         stub_.url("/a/x|y") + "  feed=" + feed +
                         "\n"
                         "[!] empty html, skipping: " +
                         stub_.url("/empty") +
                         "\n"
                         "[!] no extractable content, skipping: " +
                         stub_.url("/nav") +
                         "\n"
                         "[!] bad status: " +
                         stub_.url("/gone") + " -> HTTP status client error (404 Not Found) for url (" +
                         stub_.url("/gone") +
                         ")\n"
                         "[!] empty html, skipping: " +
                         stub_.url("/gone") +
                         "\n"
                         "[!] read body failed: " +
                         stub_.url("/cut") + " -> error reading response body for url (" + stub_.url("/cut") +
                         ")\n"
                         "[!] empty html, skipping: " +
                         stub_.url("/cut") +
                         "\n"
                         "[!] fetch failed: file:///etc/passwd -> builder error for url (file:///etc/passwd)\n"
                         "[!] empty html, skipping: file:///etc/passwd\n");
  // A feed without a title is labelled with its URL.
  EXPECT_EQ(run.out, "[+] Ingested: " + feed + "\n");
  auto db = open_db();
  // Only the last entry, the one article that can be read, is stored.
  EXPECT_EQ(text(db, "SELECT group_concat(title) FROM items"), "Last");
  // Nothing from the local file reached the database, neither its text nor its URL.
  EXPECT_EQ(text(db, "SELECT count(*) || '' FROM items WHERE content LIKE '%root:%' OR item_url LIKE 'file:%'"), "0");
}

} // namespace
} // namespace cti::test
