#include <atomic>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "db/db.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"
#include "taxii_ingest/commands.hpp"
#include "taxii_ingest/taxii_client.hpp"

namespace cti::taxii_ingest {
namespace {

// A stand-in TAXII server under /taxii/ whose answers each test sets; it remembers requests.
class TaxiiPull : public ::testing::Test {
protected:
  void SetUp() override {
    stub_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(const httplib::Request&, httplib::Response&)> handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.target + " | " + req.get_header_value("Accept") + " | " +
                            (req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>"));
        const auto it = routes_.find(req.path);
        if (it != routes_.end()) {
          handler = it->second;
        }
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
    });
    stub_.start();
    serve_defaults();
  }

  // Discovery and a list of three collections.
  void serve_defaults() {
    on("/taxii/", R"({"title":"stand-in"})");
    on("/taxii/api/collections",
       R"({"collections":[{"id":"first","title":"First"},{"id":"untitled"},{"id":"wanted","title":"Wanted","x":[1]}]})");
  }

  void on(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    routes_[path] = [body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/taxii+json;version=2.1");
    };
  }

  void on(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  Result<void> pull(std::string collection, std::string api_key = "", std::string api_root = "api/",
                    std::string server_path = "/taxii/") {
    core::TaxiiIngestArgs args{stub_.url(server_path), std::move(api_root), std::move(collection), db_path_,
                               std::move(api_key)};
    core::Context ctx{
        .out = out_, .err = err_, .db_path = {}, .db = nullptr, .http = nullptr, .feeds = {}, .sources = {}};
    return run_taxii_ingest(ctx, args);
  }

  std::string stored() {
    auto db = db::Db::open(db_path_).value();
    std::string rows;
    auto stmt = db.prepare("SELECT id || ' ' || type || ' ' || raw FROM stix_objects ORDER BY rowid");
    if (!stmt) {
      return "<no table>";
    }
    while (stmt->step().value()) {
      rows += stmt->get_text(0).value() + "\n";
    }
    return rows;
  }

  test::TempDir dir_;
  std::string db_path_ = (dir_.path() / "pulled.db").string();
  std::mutex mutex_;
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> routes_;
  std::vector<std::string> requests_;
  std::ostringstream out_;
  std::ostringstream err_;
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  test::HttpStub stub_;
};

TEST_F(TaxiiPull, PullsTheCollectionWithTheTitleAndStoresEachObjectWhole) {
  on("/taxii/api/collections/wanted/objects",
     R"({"objects":[{"type":"indicator","id":"indicator--1","pattern":"[x]","b":{"z":1,"a":2}},)"
     R"({"type":"indicator","id":"indicator--1","pattern":"[later]"},{"type":"note"},{"id":7}],"more":false})");
  ASSERT_TRUE(pull("Wanted", "k3y"));
  EXPECT_EQ(out_.str(), "[taxii] connected to " + stub_.url("/taxii/") +
                            "\n[taxii] using collection: wanted\n[taxii] pulled 4 objects\n[taxii] stored into " +
                            db_path_ + "\n");
  // A repeated id keeps the later object; objects without a text id share the row of "".
  EXPECT_EQ(stored(),
            "indicator--1 indicator {\"id\":\"indicator--1\",\"pattern\":\"[later]\",\"type\":\"indicator\"}\n"
            "  {\"id\":7}\n");
  const std::string accept = " | application/taxii+json;version=2.1 | Bearer k3y";
  EXPECT_EQ(requests(), (std::vector<std::string>{"/taxii/" + accept, "/taxii/api/collections" + accept,
                                                  "/taxii/api/collections/wanted/objects" + accept}));
}

TEST_F(TaxiiPull, FallsBackToTheFirstCollectionAndSendsNoKeyWithoutOne) {
  on("/taxii/api/collections/first/objects", R"({"more":false})");
  ASSERT_TRUE(pull("Enterprise ATT&CK"));
  EXPECT_NE(out_.str().find("[taxii] using collection: first\n[taxii] pulled 0 objects\n"), std::string::npos);
  EXPECT_EQ(stored(), ""); // the table exists, empty
  for (const std::string& request : requests()) {
    EXPECT_TRUE(request.ends_with("| <none>")) << request;
  }
}

TEST_F(TaxiiPull, FollowsPagesWithNextAndTheFirstPageSize) {
  on("/taxii/api/collections/wanted/objects", [](const httplib::Request& req, httplib::Response& res) {
    const std::string next = req.get_param_value("next");
    std::string body;
    if (next.empty()) {
      body = R"({"objects":[{"id":"a"},{"id":"b"}],"more":true,"next":"p 2&x"})";
    } else if (next == "p 2&x" && req.get_param_value("limit") == "2") {
      body = R"({"objects":[{"id":"c"},{"id":"d"}],"more":true,"next":"p3"})";
    } else if (next == "p3") {
      body = R"({"objects":[{"id":"e"}],"more":true})"; // no next: the last page
    } else {
      res.status = 400;
    }
    res.set_content(body, "application/taxii+json;version=2.1");
  });
  ASSERT_TRUE(pull("Wanted", "k3y"));
  EXPECT_NE(out_.str().find("[taxii] pulled 5 objects\n"), std::string::npos) << out_.str();
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 5U);
  EXPECT_EQ(
      seen[3],
      "/taxii/api/collections/wanted/objects?limit=2&next=p+2%26x | application/taxii+json;version=2.1 | Bearer k3y");
  EXPECT_EQ(seen[4],
            "/taxii/api/collections/wanted/objects?limit=2&next=p3 | application/taxii+json;version=2.1 | Bearer k3y");
}

TEST_F(TaxiiPull, StopsAfterAThousandPagesAndStoresNothing) {
  on("/taxii/api/collections/wanted/objects", R"({"objects":[{"id":"a"}],"more":true,"next":"again"})");
  const auto result = pull("Wanted");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the collection still had more objects after 1000 pages; nothing was stored");
  EXPECT_EQ(requests().size(), 2U + k_max_pages);
  EXPECT_EQ(stored(), "<no table>");
}

TEST_F(TaxiiPull, FailuresEndThePullWithTheirTexts) {
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  const std::string base = stub_.url("/taxii/");
  const Case cases[] = {
      {"/taxii/", "<html>hi</html>", 200,
       "JSON decode failed for " + base +
           ": parse error at line 1, column 1: syntax error while parsing value - "
           "invalid literal; last read: '<'\nBody: <html>hi</html>"},
      {"/taxii/", "boom", 500, "HTTP 500 Internal Server Error for " + base + ": boom"},
      {"/taxii/api/collections", R"({"collections":[]})", 200, "no collection found"},
      {"/taxii/api/collections", R"({"other":[]})", 200, "missing field `collections` at line 1 column 12"},
      {"/taxii/api/collections", R"({"collections":[{"title":"x"}]})", 200, "missing field `id`"},
      {"/taxii/api/collections", R"({"collections":[{"id":"a","id":"b"}]})", 200, "duplicate field `id`"},
  };
  for (const Case& c : cases) {
    serve_defaults();
    on(c.path, c.body, c.status);
    const auto result = pull("Wanted");
    ASSERT_FALSE(result) << c.error;
    EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
  }
}

TEST_F(TaxiiPull, TheCollectionIdIsOnePathSegment) {
  on("/taxii/api/collections", R"({"collections":[{"id":"../../x?y z","title":"Wanted"}]})");
  (void)pull("Wanted");
  EXPECT_EQ(requests().back().substr(0, requests().back().find(' ')),
            "/taxii/api/collections/..%2F..%2Fx%3Fy%20z/objects");
}

TEST_F(TaxiiPull, ARemoteIdIsShownTerminalSafeAndRequestedAsSent) {
  on("/taxii/api/collections", R"({"collections":[{"id":"c\u001b]0;t\u0007","title":"Wanted"}]})");
  on("/taxii/api/collections/c\x1B]0;t\x07/objects", R"({"more":false})");
  ASSERT_TRUE(pull("Wanted"));
  EXPECT_NE(out_.str().find("[taxii] using collection: c\xEF\xBF\xBD]0;t\xEF\xBF\xBD\n"), std::string::npos)
      << out_.str();
  EXPECT_EQ(requests().back().substr(0, requests().back().find(' ')), "/taxii/api/collections/c%1B%5D0%3Bt%07/objects");
}

TEST_F(TaxiiPull, RedirectsAreFollowedOnTheSameServerOnly) {
  on("/taxii/api/collections",
     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/taxii/api/collections/", 301); });
  on("/taxii/api/collections/", R"({"collections":[{"id":"wanted","title":"Wanted"}]})");
  on("/taxii/api/collections/wanted/objects",
     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://localhost:1/elsewhere", 302); });
  const auto result = pull("Wanted", "k3y");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "redirect from " + stub_.url("/taxii/api/collections/wanted/objects") +
                                        " to another server refused: http://localhost:1/elsewhere");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_EQ(seen[2], "/taxii/api/collections/ | application/taxii+json;version=2.1 | Bearer k3y");
}

TEST_F(TaxiiPull, DotSegmentsOfTheApiRootAreResolved) {
  on("/taxii2/", "{}");
  on("/root1/collections", R"({"collections":[{"id":"wanted"}]})");
  on("/root1/collections/wanted/objects", R"({"objects":[]})");
  const auto result = pull("Wanted", "", "../root1/", "/taxii2/");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(requests()[1].substr(0, requests()[1].find(' ')), "/root1/collections");
}

TEST_F(TaxiiPull, AKeyThatCannotBeAHeaderSendsNothing) {
  const auto result = pull("Wanted", "k\r\nX-Injected: 1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "--api-key holds a line break or a NUL character, which cannot be sent in a header");
  EXPECT_TRUE(requests().empty());
}

} // namespace
} // namespace cti::taxii_ingest
