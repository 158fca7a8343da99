/*
 * Runs the program's ingest-single and ingest-pdf-url commands end to end against a local HTTP
 * server. SetUp registers every route before the server starts: fixed pages, a PDF fixture, a
 * non-PDF body and a 404. Each test runs the program in a sandbox with its temporary folder
 * redirected to tmp_. It then checks the printed lines, the stored columns (read back through
 * text()) and any leftover temporary files. Handlers run on server threads, so the headers they
 * record are guarded by a mutex. The switches that change the article's reply are atomics the test
 * flips between runs.
 */
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;

// The og:title is padded with spaces and holds an entity, and it is expected to win over <title>
// and be stored trimmed and decoded. The published time carries a +02:00 offset so the test can
// see it stored in UTC: 10:20:30+02:00 becomes 08:20:30+00:00.
const std::string k_article =
    "<html><head><title>Plain title</title>"
    "<meta property=\"og:title\" content=\" Loader &amp; friends \">"
    "<meta name=\"author\" content=\"Ann Analyst\">"
    "<meta property=\"article:published_time\" content=\"2024-03-05T10:20:30+02:00\"></head><body>"
    "<article><h1>Loader</h1><p>Researchers observed a new loader campaign against several organisations.</p>"
    "<p>The operators staged tools on 8.8.4.4 during the intrusion.</p></article></body></html>";

// The same address a day later: a new title, no author and no published time.
const std::string k_article_updated =
    "<html><head><title>Loader, updated</title></head><body><article><p>The loader campaign goes on with new "
    "victims every week.</p></article></body></html>";

class IngestSingle : public ::testing::Test {
protected:
  void SetUp() override {
    auto& s = stub_.server();
    // Headers are recorded before the body is chosen, so last_headers() reflects this request
    // whichever reply is sent.
    s.Get("/a.html", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      // Checked before updated_, so an emptied reply wins even after the updated article has been
      // served.
      if (emptied_) {
        res.set_content("", "text/html"); // an empty 200
        return;
      }
      res.set_content(updated_ ? k_article_updated : k_article, "text/html; charset=utf-8");
    });
    // In ISO-8859-1, which only the page's own <meta> names.
    s.Get("/latin1.html", [](const httplib::Request&, httplib::Response& res) {
      // The Content-Type header names no charset, so only the <meta> tells the program how to read
      // the single-byte escapes; the test expects the same characters back as UTF-8.
      res.set_content("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
                      "<title>Op\xE9ration &quot;Soie&quot; \xE0 Li\xE8ge</title></head><body><article>"
                      "<p>Les op\xE9rateurs ont vis\xE9 des banques \xE0 Li\xE8ge et \xE0 Gen\xE8ve cette ann\xE9"
                      "e.</p>"
                      "</article></body></html>",
                      "text/html");
    });
    // Only a script, with no article, title or date: the program still stores a row, with an empty
    // title and content and a NULL published time.
    s.Get("/bare.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><script>var a = 1;</script></body></html>", "text/html");
    });
    // remember() lets the test check the User-Agent that the PDF download sends.
    s.Get("/files/report.pdf", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(read_text(fs::path(CTI_FIXTURES_DIR) / "report.pdf"), "application/pdf");
    });
    // The same PDF under a path ending in a slash, so there is no last path segment to take a
    // title from.
    s.Get("/reports/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(read_text(fs::path(CTI_FIXTURES_DIR) / "report.pdf"), "application/pdf");
    });
    // An address that looks like a PDF but whose body is HTML, so the download succeeds and text
    // extraction has to fail.
    s.Get("/error.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Sorry, the report moved.</body></html>", "text/html");
    });
    // A bare 404 with no body, used by both commands to check that an error status ends the run.
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Started only after every route is registered; no test in this fixture adds routes later.
    stub_.start();
    // The program's TMPDIR points here, so the folder must exist before any run, and temp_files()
    // lists it afterwards.
    fs::create_directories(tmp_);
  }

  void remember(const httplib::Request& req) {
    // Handlers write on the server's threads while the test thread reads through last_headers(),
    // so both sides take mutex_.
    std::lock_guard lock(mutex_);
    accept_ = req.get_header_value("Accept");
    agent_ = req.get_header_value("User-Agent");
  }

  // The Accept and User-Agent headers of the last request for the article or the report.
  std::pair<std::string, std::string> last_headers() {
    std::lock_guard lock(mutex_);
    return {accept_, agent_};
  }

  // Runs the program with its temporary folder inside the sandbox; standard error keeps only
  // the command's own report (start-up may write lines of its own before it).
  RunResult run(const std::vector<std::string>& args) {
    // TMPDIR is the only variable added, so any temporary file a PDF run leaves behind lands in
    // tmp_.
    RunResult result = sandbox_.run(args, {{"TMPDIR", tmp_.string()}});
    // Keeps standard error from the first "Error: " onward, or empties it when there is none, so
    // tests can compare the whole report with EXPECT_EQ.
    const auto error = result.err.find("Error: ");
    result.err = error == std::string::npos ? "" : result.err.substr(error);
    return result;
  }

  // Opens the database anew for each query and returns the first column of the first row as text.
  // A missing database or a failing query yields a marker string instead of throwing, so the
  // assertion prints what went wrong.
  std::string text(const std::string& sql) {
    auto db = db::Db::open(sandbox_.db_path().string());
    if (!db) {
      return "<no database>";
    }
    auto value = db->query_row(sql, [](db::Stmt& s) { return s.get_text(0); });
    return value ? *value : "<error: " + value.error().message + ">";
  }

  // The PDF tests expect this list to be empty after success and after failure alike.
  std::vector<fs::path> temp_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      files.push_back(entry.path());
    }
    return files;
  }

  Sandbox sandbox_;
  // Declared after sandbox_, so sandbox_ is already constructed and dir() is usable when this
  // initialiser runs.
  fs::path tmp_ = sandbox_.dir() / "tmp";
  std::mutex mutex_;
  std::string accept_;
  std::string agent_;
  // Atomic because the test thread sets these while a handler thread may be reading them.
  std::atomic<bool> updated_ = false;
  std::atomic<bool> emptied_ = false;
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  HttpStub stub_;
};

TEST_F(IngestSingle, StoresThePageWithItsMetadata) {
  const std::string url = stub_.url("/a.html");
  const auto result = run({"ingest-single", url});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // With no source argument, the source printed is the host of the URL.
  EXPECT_EQ(result.out, "[ingest:url] source='127.0.0.1' url=" + url + " title='Loader & friends'\n");
  EXPECT_EQ(last_headers().first, "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1");
  // One row concatenates every checked column, so one comparison covers them all: confidence
  // defaults to Medium, is_junk to 0, and the published time is stored in UTC.
  EXPECT_EQ(text("SELECT source || ' | ' || source_url || ' | ' || title || ' | ' || author || ' | ' || published_at "
                 "|| ' | ' || confidence || ' | ' || is_junk FROM items WHERE item_url = '" +
                 url + "'"),
            "127.0.0.1 | http://127.0.0.1/ | Loader & friends | Ann Analyst | 2024-03-05T08:20:30+00:00 | Medium | 0");
  // Paragraphs of the <article> are joined by a blank line; the <h1> heading does not appear in
  // the stored content.
  EXPECT_EQ(text("SELECT content FROM items"),
            "Researchers observed a new loader campaign against several organisations.\n\n"
            "The operators staged tools on 8.8.4.4 during the intrusion.");
  EXPECT_EQ(text("SELECT count(*) || '' FROM iocs"), "0"); // a page's indicators are not stored here

  // A second run replaces title, author and content; the rest stays as first stored.
  const std::string first_seen = text("SELECT first_seen_at FROM items");
  updated_ = true;
  // The source given now appears in the printed line, but the query below shows the stored source
  // keeps the host from the first run.
  const auto again = run({"ingest-single", url, "Vendor Blog"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "[ingest:url] source='Vendor Blog' url=" + url + " title='Loader, updated'\n");
  // The updated page has no author and no published time. Author becomes empty while published_at
  // keeps its first value, and count 1 shows the row was replaced, not added.
  EXPECT_EQ(text("SELECT count(*) || ' | ' || source || ' | ' || title || ' | ' || author || ' | ' || published_at "
                 "|| ' | ' || first_seen_at FROM items"),
            "1 | 127.0.0.1 | Loader, updated |  | 2024-03-05T08:20:30+00:00 | " + first_seen);
  EXPECT_EQ(text("SELECT content FROM items"), "The loader campaign goes on with new victims every week.");

  // An answer without text is no newer article: the stored one stays.
  emptied_ = true;
  // An empty 200 still counts as success: exit code 0, with nothing stored changed.
  ASSERT_EQ(run({"ingest-single", url}).exit_code, 0);
  EXPECT_EQ(text("SELECT title || ' | ' || content FROM items"),
            "Loader, updated | The loader campaign goes on with new victims every week.");
}

TEST_F(IngestSingle, APageInTheCharsetItsMetaNamesArrivesIntact) {
  const auto result = run({"ingest-single", stub_.url("/latin1.html")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The escapes are the UTF-8 forms of the characters the page sent as single bytes, and &quot;
  // becomes a plain quote.
  EXPECT_EQ(text("SELECT title || ' | ' || content FROM items"),
            "Op\u00e9ration \"Soie\" \u00e0 Li\u00e8ge | Les op\u00e9rateurs ont vis\u00e9 des banques \u00e0 "
            "Li\u00e8ge et \u00e0 Gen\u00e8ve cette ann\u00e9e.");
}

TEST_F(IngestSingle, APageWithoutTitleOrTextIsStoredToo) {
  const std::string url = stub_.url("/bare.html");
  const auto result = run({"ingest-single", url, "Lab"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "[ingest:url] source='Lab' url=" + url + " title='<none>'\n");
  // coalesce tells a NULL published_at apart from an empty one, and the given source 'Lab' is
  // stored because this is a new row.
  EXPECT_EQ(text("SELECT source || '|' || title || '|' || coalesce(published_at, 'null') || '|' || content FROM items"),
            "Lab||null|");
}

TEST_F(IngestSingle, AnErrorStatusEndsTheCommandAndStoresNothing) {
  const auto result = run({"ingest-single", stub_.url("/missing")});
  EXPECT_EQ(result.exit_code, 1);
  // Exit code 1 and nothing on standard output: the failure comes before any row is written, as
  // the count below confirms.
  EXPECT_EQ(result.err, "Error: HTTP status client error (404 Not Found) for url (" + stub_.url("/missing") + ")\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(text("SELECT count(*) || '' FROM items"), "0");
}

TEST_F(IngestSingle, PdfReportStoresItsTextAndIndicators) {
  const std::string url = stub_.url("/files/report.pdf");
  const auto result = run({"ingest-pdf-url", "--url", url});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The PDF text yields three indicators and no rules, and the counts are printed with the new
  // item's id.
  EXPECT_EQ(result.out, "[ingest:pdf] item_id=1 extracted_rules=0 extracted_iocs=3 url=" + url + "\n");
  EXPECT_EQ(last_headers().second, "Corvane-CTI/v1.4");
  // The title is the URL's last path segment, author is empty and published_at is NULL, since a
  // PDF download carries none of the page metadata.
  EXPECT_EQ(text("SELECT source || ' | ' || source_url || ' | ' || title || ' | ' || author || ' | ' || "
                 "coalesce(published_at, 'null') FROM items"),
            "127.0.0.1 | http://127.0.0.1/ | report.pdf |  | null");
  EXPECT_NE(text("SELECT content FROM items").find("The loader connected to 45.77.12.34 over HTTPS."),
            std::string::npos);
  // Unlike ingest-single, this command stores indicators, and they are expected in this order when
  // sorted by id.
  EXPECT_EQ(text("SELECT group_concat(type || '=' || value, ' ') FROM (SELECT * FROM iocs ORDER BY id)"),
            "ip=45.77.12.34 sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 "
            "url=https://files.badexample.net/stage2/payload.bin");
  // No temporary file may remain in tmp_ after a successful run.
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(IngestSingle, PdfUrlEndingInASlashHasAnEmptyTitle) {
  const std::string url = stub_.url("/reports/");
  const auto result = run({"ingest-pdf-url", "--url", url, "--source", "CERT"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // With '/reports/' the last segment is empty, so the title is empty, while --source replaces the
  // host as the stored source.
  EXPECT_EQ(text("SELECT source || '|' || title || '|' || source_url FROM items"), "CERT||http://127.0.0.1/");
}

TEST_F(IngestSingle, WithoutThePdfReaderBesideTheProgramAPdfFailsClearlyAndLeavesNothing) {
  // canonical resolves the sandbox folder to the form the program reports, so the expected message
  // matches it exactly. It requires the file to exist, which holds because the next line is what
  // removes it.
  const fs::path reader = fs::canonical(sandbox_.dir()) / CTI_PDF_READER_FILE;
  ASSERT_TRUE(fs::remove(reader));
  const auto result = run({"ingest-pdf-url", "--url", stub_.url("/files/report.pdf")});
  EXPECT_EQ(result.exit_code, 1);
  // The message chains the top-level error and its cause, and the loader's own text repeats the
  // path.
  EXPECT_EQ(result.err, "Error: PDF text extraction failed: " + stub_.url("/files/report.pdf") +
                            "\n\nCaused by:\n    cannot load " + reader.string() + ": " + reader.string() +
                            ": cannot open shared object file: No such file or directory\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(text("SELECT count(*) || '' FROM items"), "0");
  // Even when the reader cannot be loaded, no temporary file is left behind.
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(IngestSingle, ABodyThatIsNoPdfFailsAndLeavesNoTemporaryFile) {
  const auto result = run({"ingest-pdf-url", "--url", stub_.url("/error.pdf")});
  EXPECT_EQ(result.exit_code, 1);
  // Only the start is compared, because the cause text comes from the PDF reader and is not fixed
  // by this test.
  EXPECT_TRUE(
      result.err.starts_with("Error: PDF text extraction failed: " + stub_.url("/error.pdf") + "\n\nCaused by:\n"))
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(text("SELECT count(*) || '' FROM items"), "0");
  EXPECT_TRUE(temp_files().empty());

  // A 404 seen by ingest-pdf-url gives the same one-line report as it does for ingest-single.
  const auto missing = run({"ingest-pdf-url", "--url", stub_.url("/missing")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: HTTP status client error (404 Not Found) for url (" + stub_.url("/missing") + ")\n");
}

} // namespace
} // namespace cti::test
