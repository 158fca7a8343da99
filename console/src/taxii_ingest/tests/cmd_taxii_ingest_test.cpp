/*
 * Drives run_taxii_ingest end to end against a local HTTP server whose routes each test sets, then
 * checks the console output, the stix_objects rows and the requests the server saw. The TaxiiPull
 * fixture starts the server in SetUp with one catch-all GET handler. That handler records each
 * request and dispatches it by path to the route table, and SetUp then installs discovery and a
 * three-collection list as defaults. Each test overrides routes with on(), runs pull() with the
 * fixture's limits_, and reads results through stored() or requests(). The route table and request
 * log are shared with the server's threads, so every access to them takes mutex_; TaxiiUrls checks
 * the URL builders alone.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "db/db.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"
#include "taxii_ingest/commands.hpp"
#include "taxii_ingest/taxii_client.hpp"

namespace cti::taxii_ingest {
namespace {

using namespace std::chrono_literals;

// A stand-in TAXII server under /taxii/ whose answers each test sets; it remembers requests.
class TaxiiPull : public ::testing::Test {
protected:
  // Registered once for every path: the pattern matches any target, so a path with no route in
  // routes_ gets its 404 from the else branch below.
  void SetUp() override {
    stub_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Copied out under the lock and run after it, so a handler that sleeps, as the slow-answer
      // tests' do, does not hold mutex_ while other requests are logged or routes are changed.
      std::function<void(const httplib::Request&, httplib::Response&)> handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.target + " | " + req.get_header_value("Accept") + " | " +
                            (req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>"));
        // Looked up by req.path, the path without its query, so one route serves every page of a
        // collection whatever `next`, `limit` or `added_after` it carries.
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
    // Installed after start; tests that overwrite a default in a loop call it again to restore the
    // rest.
    serve_defaults();
  }

  // Discovery and a list of three collections.
  void serve_defaults() {
    on("/taxii/", R"({"title":"stand-in"})");
    on("/taxii/api/collections/",
       R"({"collections":[{"id":"first","title":"First"},{"id":"untitled"},{"id":"wanted","title":"Wanted","x":[1]}]})");
  }

  // Replaces any route for `path`, so a later call within one test changes what the next pull
  // sees; the status and Content-Type are fixed per route, a 200 TAXII 2.1 answer by default.
  void on(const std::string& path, std::string body, int status = 200,
          std::string type = "application/taxii+json;version=2.1") {
    std::lock_guard lock(mutex_);
    routes_[path] = [body = std::move(body), status, type = std::move(type)](const httplib::Request&,
                                                                             httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    };
  }

  // For answers that depend on the request or need headers, redirects, delays or streamed bodies.
  void on(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }

  // Returns a copy taken under the lock, so the caller may iterate while server threads keep
  // appending.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A pull with the program's own defaults but for the server, and the bounds of `limits_`.
  Result<void> pull(std::string collection, std::string api_key = "", std::string api_root = "/api/",
                    std::string server_path = "/taxii/") {
    // `collection` is matched as the tests below show: a title found selects that entry, one not
    // found falls back to the first; the server URL is the running server's address plus
    // `server_path`.
    core::TaxiiIngestArgs args{stub_.url(server_path), std::move(api_root), std::move(collection), db_path_,
                               std::move(api_key)};
    // Only the two output streams are filled in; db and http stay null, and the pulls below still
    // store to db_path_.
    core::Context ctx{
        .out = out_, .err = err_, .db_path = {}, .db = nullptr, .http = nullptr, .feeds = {}, .sources = {}};
    // limits_ lets a test tighten the time, first-byte, stall and byte bounds before calling
    // pull().
    return run_taxii_ingest(ctx, args, limits_);
  }

  std::string stored() {
    // Each row reads "<id> <type> <raw>" in rowid order, one per line, so an empty table gives an
    // empty string.
    auto db = db::Db::open(db_path_).value();
    std::string rows;
    auto stmt = db.prepare("SELECT id || ' ' || type || ' ' || raw FROM stix_objects ORDER BY rowid").value();
    while (stmt.step().value()) {
      rows += stmt.get_text(0).value() + "\n";
    }
    return rows;
  }

  // Generous, so only the tests that set their own bounds reach them; `bytes` keeps
  // k_max_pull_bytes.
  PullLimits limits_{.time = 60s, .first_byte = 60s, .stall = 30s};
  test::TempDir dir_;
  // Inside the test's own temporary directory, so each test starts without a store and the failure
  // tests can check that the file was never created.
  std::string db_path_ = (dir_.path() / "pulled.db").string();
  std::mutex mutex_;
  // Path to handler; written by on() and read by the server threads, both under mutex_.
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> routes_;
  std::vector<std::string> requests_;
  std::ostringstream out_;
  std::ostringstream err_;
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  test::HttpStub stub_;
};

TEST_F(TaxiiPull, PullsTheCollectionWithTheTitleAndStoresEachObjectWhole) {
  on("/taxii/api/collections/wanted/objects/",
     R"({"objects":[{"type":"indicator","id":"indicator--1","pattern":"[x]","b":{"z":1,"a":2}},)"
     R"({"type":"indicator","id":"indicator--1","pattern":"[later]"},{"type":"note","id":"note--2","n":[2,1]}],)"
     R"("more":false})");
  // The title "Wanted" selects the entry whose id is "wanted", and the key goes out as a Bearer
  // token on every request; the raw column holds each object re-serialized with its keys in sorted
  // order and arrays as sent.
  ASSERT_TRUE(pull("Wanted", "k3y"));
  // The count says 3, every object on the page including the repeated indicator--1, although only
  // two rows are stored.
  EXPECT_EQ(out_.str(), "[taxii] connected to " + stub_.url("/taxii/") +
                            "\n[taxii] using collection: wanted\n[taxii] pulled 3 objects\n[taxii] stored into " +
                            db_path_ + "\n");
  // A repeated id keeps the later object.
  EXPECT_EQ(stored(),
            "indicator--1 indicator {\"id\":\"indicator--1\",\"pattern\":\"[later]\",\"type\":\"indicator\"}\n"
            "note--2 note {\"id\":\"note--2\",\"n\":[2,1],\"type\":\"note\"}\n");
  // The program's own API root, "/api/", below a server ending in "/".
  const std::string accept = " | application/taxii+json;version=2.1 | Bearer k3y";
  // Exactly three requests: discovery, the collections list and one objects page, since that page
  // says `more` is false.
  EXPECT_EQ(requests(), (std::vector<std::string>{"/taxii/" + accept, "/taxii/api/collections/" + accept,
                                                  "/taxii/api/collections/wanted/objects/" + accept}));
}

// A pulled object pulled again keeps its row, so a client paging the served collection meanwhile
// does not get it twice; a changed one is updated where it stands, and new ones come after.
TEST_F(TaxiiPull, APullAgainKeepsEachObjectInItsRow) {
  // The first pull stores a, b and c as rowids 1 to 3.
  on("/taxii/api/collections/wanted/objects/",
     R"({"objects":[{"id":"a","type":"t"},{"id":"b","type":"t"},{"id":"c","type":"t"}]})");
  ASSERT_TRUE(pull("Wanted"));
  // The second answer leaves out b, changes c's type and adds d ahead of a repeated a.
  on("/taxii/api/collections/wanted/objects/",
     R"({"objects":[{"id":"d","type":"t"},{"id":"c","type":"u","v":2},{"id":"a","type":"t"}]})");
  ASSERT_TRUE(pull("Wanted"));
  auto db = db::Db::open(db_path_).value();
  std::string rows;
  auto stmt =
      db.prepare("SELECT rowid || ' ' || id || ' ' || type || ' ' || raw FROM stix_objects ORDER BY rowid").value();
  while (stmt.step().value()) {
    rows += stmt.get_text(0).value() + "\n";
  }
  // b stays although the second pull did not return it; c keeps rowid 3 with its new type and raw;
  // d takes rowid 4 though it came first on its page, and a stays at rowid 1.
  EXPECT_EQ(rows, "1 a t {\"id\":\"a\",\"type\":\"t\"}\n"
                  "2 b t {\"id\":\"b\",\"type\":\"t\"}\n"
                  "3 c u {\"id\":\"c\",\"type\":\"u\",\"v\":2}\n"
                  "4 d t {\"id\":\"d\",\"type\":\"t\"}\n");
}

// TAXII URLs end in "/", but people type the server's without it.
TEST_F(TaxiiPull, AServerWithOrWithoutItsLastSlashIsAskedAtItsTaxiiUrls) {
  // One empty page serves every combination.
  on("/taxii/api/collections/wanted/objects/", R"({"objects":[]})");
  // Six pulls, two spellings of the server times three of the API root, each of which must ask the
  // same three paths.
  for (const std::string server : {"/taxii", "/taxii/"}) {
    for (const std::string api_root : {"api", "/api/", "api/"}) {
      SCOPED_TRACE(server + " " + api_root);
      const auto result = pull("Wanted", "", api_root, server);
      ASSERT_TRUE(result) << result.error().message;
      std::vector<std::string> paths;
      for (const std::string& request : requests()) {
        // Only the target: the text before the first space of each logged line.
        paths.push_back(request.substr(0, request.find(' ')));
      }
      EXPECT_EQ(paths, (std::vector<std::string>{"/taxii/", "/taxii/api/collections/",
                                                 "/taxii/api/collections/wanted/objects/"}));
      // Cleared between combinations so each pull's three requests are checked alone.
      std::lock_guard lock(mutex_);
      requests_.clear();
    }
  }
}

TEST_F(TaxiiPull, FallsBackToTheFirstCollectionAndSendsNoKeyWithoutOne) {
  // Only the first collection's objects route is set, so the pull succeeds only if it falls back
  // to "first".
  on("/taxii/api/collections/first/objects/", R"({"more":false})");
  // No collection has this title, so the first entry of the list is used.
  ASSERT_TRUE(pull("Enterprise ATT&CK"));
  EXPECT_NE(out_.str().find("[taxii] using collection: first\n[taxii] pulled 0 objects\n"), std::string::npos);
  EXPECT_EQ(stored(), ""); // the table exists, empty
  // An empty key sends no Authorization header at all, not an empty one.
  for (const std::string& request : requests()) {
    EXPECT_TRUE(request.ends_with("| <none>")) << request;
  }
}

TEST_F(TaxiiPull, AStoreThatCannotBeOpenedIsNamed) {
  on("/taxii/api/collections/first/objects/", R"({"more":false})");
  // The parent directory does not exist, so the store cannot be created; the error names the full
  // path.
  db_path_ = (dir_.path() / "missing" / "pulled.db").string();
  const auto pulled = pull("first");
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message, "unable to open database file: " + db_path_);
}

TEST_F(TaxiiPull, FollowsPagesWithNextAndTheFirstPageSize) {
  on("/taxii/api/collections/wanted/objects/", [](const httplib::Request& req, httplib::Response& res) {
    // get_param_value gives the decoded value, so the branch below compares against the raw "p
    // 2&x".
    const std::string next = req.get_param_value("next");
    std::string body;
    if (next.empty()) {
      // Two objects on the first page, so every later page must be asked with limit=2; the `next`
      // holds a space and an ampersand to check that it is encoded.
      body = R"({"objects":[{"id":"a","type":"t"},{"id":"b","type":"t"}],"more":true,"next":"p 2&x"})";
    } else if (next == "p 2&x" && req.get_param_value("limit") == "2") {
      body = R"({"objects":[{"id":"c","type":"t"},{"id":"d","type":"t"}],"more":true,"next":"p3"})";
    } else if (next == "p3") {
      body = R"({"objects":[{"id":"e","type":"t"}],"more":false,"next":"p4"})"; // the last page all the same
    } else {
      // Any other request, one with a wrong limit included, gets a 400 with an empty body and
      // fails the pull.
      res.status = 400;
    }
    res.set_content(body, "application/taxii+json;version=2.1");
  });
  ASSERT_TRUE(pull("Wanted", "k3y"));
  EXPECT_NE(out_.str().find("[taxii] pulled 5 objects\n"), std::string::npos) << out_.str();
  const auto seen = requests();
  // Discovery, collections and three pages; the last page's `next` of "p4" is not followed because
  // that page says `more` is false.
  ASSERT_EQ(seen.size(), 5U);
  // The space goes out as "+" and the "&" as "%26", so the value arrives whole as one parameter;
  // limit comes before next.
  EXPECT_EQ(seen[3], "/taxii/api/collections/wanted/objects/?limit=2&next=p+2%26x | "
                     "application/taxii+json;version=2.1 | Bearer k3y");
  EXPECT_EQ(seen[4],
            "/taxii/api/collections/wanted/objects/?limit=2&next=p3 | application/taxii+json;version=2.1 | Bearer k3y");
  // The ids are one character each, so every row has the sample's length and five rows of it mean
  // a to e were all kept.
  EXPECT_EQ(stored().size(), 5 * std::string("a t {\"id\":\"a\",\"type\":\"t\"}\n").size());
}

// Servers that page as TAXII 2.1 lets them: one paging record per client, whose `next` is the
// same on every page while objects remain, or `added_after` where no `next` is given, from the
// X-TAXII-Date-Added-Last header or else from each object's own `date_added`. Each collection of
// 25 objects, in pages of 10, is pulled whole.
TEST_F(TaxiiPull, EveryWayOfPagingIsFollowedToTheLastPage) {
  // One server per way of paging; each serves 25 objects and falls back to 10 a page when no limit
  // is asked.
  enum class Paging { one_token_per_client, added_after_header, added_after_in_objects };
  constexpr int k_objects = 25;
  // Fixed-width timestamps, so comparing them as strings orders them by time; object i was added
  // at second i.
  const auto date_added = [](int i) { return fmt::format("2024-01-01T00:00:{:02}.000Z", i); };
  const auto server = [&](Paging paging) {
    // The position of each client's paging record; the stand-in serves one pull at a time.
    auto positions = std::make_shared<std::map<std::string, int>>();
    return [=](const httplib::Request& req, httplib::Response& res) {
      const int limit = req.has_param("limit") ? std::stoi(req.get_param_value("limit")) : 10;
      int from = 0;
      std::string token;
      if (paging == Paging::one_token_per_client) {
        // A request without `next` opens a new record named from the count so far: the first is
        // "client-0", and every later page of that pull is asked with it.
        token = req.has_param("next") ? req.get_param_value("next") : fmt::format("client-{}", positions->size());
        // operator[] starts a new token's record at 0.
        from = (*positions)[token];
      } else if (req.has_param("added_after")) {
        const std::string after = req.get_param_value("added_after");
        // Skips every object added at or before `added_after`: given object 19's timestamp, `from`
        // becomes 20.
        while (from < k_objects && date_added(from) <= after) {
          ++from;
        }
      }
      // With limit 10 the pages hold objects 0-9, 10-19 and 20-24; `more` is true until `to`
      // reaches 25.
      const int to = std::min(k_objects, from + limit);
      nlohmann::json objects = nlohmann::json::array();
      for (int i = from; i < to; ++i) {
        objects.push_back({{"type", "indicator"}, {"id", fmt::format("indicator--{}", i)}});
        if (paging == Paging::added_after_in_objects) {
          objects.back()["date_added"] = date_added(i);
        }
      }
      nlohmann::json envelope{{"objects", objects}, {"more", to < k_objects}};
      // The same `next` on every page; only the stored position moves.
      if (paging == Paging::one_token_per_client) {
        (*positions)[token] = to;
        envelope["next"] = token;
      } else if (paging == Paging::added_after_header && to > from) {
        res.set_header("X-TAXII-Date-Added-First", date_added(from));
        res.set_header("X-TAXII-Date-Added-Last", date_added(to - 1));
      }
      res.set_content(envelope.dump(), "application/taxii+json;version=2.1");
    };
  };
  const std::string objects = "/taxii/api/collections/wanted/objects/";
  // The third page is asked from where the second ended: with the token itself, or with the date
  // of object 19, the last of page two, its colons percent-encoded.
  const struct {
    const char* name;
    Paging paging;
    std::string third_page; // as asked for
  } cases[] = {
      {"one token per client", Paging::one_token_per_client, objects + "?limit=10&next=client-0"},
      {"added_after from the header", Paging::added_after_header,
       objects + "?limit=10&added_after=2024-01-01T00%3A00%3A19.000Z"},
      {"added_after from the objects", Paging::added_after_in_objects,
       objects + "?limit=10&added_after=2024-01-01T00%3A00%3A19.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no store and an empty log, since the fixture is shared across the
    // loop.
    std::filesystem::remove(db_path_);
    {
      std::lock_guard lock(mutex_);
      requests_.clear();
    }
    on(objects, server(c.paging));
    const auto result = pull("Wanted");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_NE(out_.str().find("[taxii] pulled 25 objects\n"), std::string::npos) << out_.str();
    auto db = db::Db::open(db_path_).value();
    // Distinct ids, so a page fetched twice could not raise the count.
    EXPECT_EQ(db.query_row("SELECT count(DISTINCT id) FROM stix_objects", [](db::Stmt& row) { return row.get_int(0); })
                  .value(),
              k_objects);
    const auto seen = requests();
    // Discovery, collections and exactly three pages, seen[4] being the third.
    ASSERT_EQ(seen.size(), 5U);
    EXPECT_EQ(seen[4].substr(0, seen[4].find(' ')), c.third_page);
    // Emptied so the next case's "pulled 25" line is looked for in its own output only.
    out_.str("");
  }
}

// A server may take longer than the stall time to begin its answer, as one that builds its whole
// page first does, before its head or after it: the body's first byte is waited for as long as
// its own wait.
TEST_F(TaxiiPull, AnAnswerThatBeginsLateIsWaitedFor) {
  constexpr std::string_view k_page = R"({"objects":[{"id":"a","type":"t"}],"more":false})";
  const std::function<void(const httplib::Request&, httplib::Response&)> servers[] = {
      [&](const httplib::Request&, httplib::Response& res) {
        // 1.5 s is past the 1 s stall but within the 5 s first-byte wait, with no head sent yet.
        std::this_thread::sleep_for(1500ms);
        res.set_content(std::string(k_page), "application/taxii+json;version=2.1");
      },
      [&](const httplib::Request&, httplib::Response& res) {
        // Here the head goes out at once and the provider waits 1.5 s before writing the first
        // byte of the body.
        res.set_chunked_content_provider("application/taxii+json;version=2.1",
                                         [&](std::size_t, httplib::DataSink& sink) {
                                           std::this_thread::sleep_for(1500ms);
                                           sink.write(k_page.data(), k_page.size());
                                           sink.done();
                                           return true;
                                         });
      },
  };
  limits_ = {.time = 60s, .first_byte = 5s, .stall = 1s};
  for (std::size_t i = 0; i < std::size(servers); ++i) {
    SCOPED_TRACE(i == 0 ? "the head late" : "the head at once, the body late");
    std::filesystem::remove(db_path_);
    on("/taxii/api/collections/wanted/objects/", servers[i]);
    const auto result = pull("Wanted");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(stored(), "a t {\"id\":\"a\",\"type\":\"t\"}\n");
  }
}

// A 200 answer that is no envelope, or whose paging members cannot be followed, ends the pull
// naming its URL, and nothing is stored; an envelope of no objects, whichever way it says so (a
// STIX bundle of none, as TAXII 2.0 servers answer, has no `objects`), is an empty collection.
TEST_F(TaxiiPull, AnAnswerThatIsNoEnvelopeEndsThePull) {
  const std::string url = stub_.url("/taxii/api/collections/wanted/objects/");
  // Errors are checked by prefix, so text after this sentence is not pinned.
  const std::string no_envelope = "the answer of " + url + " is no TAXII envelope";
  const std::string object = R"({"id":"a","type":"t"})";
  // Failures: an array, a bare string, `objects` as an object or a string, an error document, a
  // STIX object that is no bundle, a bundle whose `objects` is a string, and paging members that
  // cannot be followed. Successes: no members, only more:false, a bundle without objects, nulls,
  // and an empty array whose `next` is ignored because more is false.
  const struct {
    std::string body;
    std::string error; // empty when the pull stores nothing and ends well
  } cases[] = {
      {"[" + object + "]", no_envelope},
      {R"("objects")", no_envelope},
      {R"({"objects":{"a":)" + object + "}}", no_envelope},
      {R"({"objects":"none"})", no_envelope},
      {R"({"title":"Not Found","http_status":"404"})", no_envelope},
      {R"({"objects":[)" + object + R"(],"more":"true","next":"2"})",
       "page 1 of " + url + " gives `more` as \"true\", which is neither true nor false; nothing was stored"},
      {R"({"objects":[)" + object + R"(],"more":true,"next":2})",
       "page 1 of " + url + " gives `next` as 2, which is not text; nothing was stored"},
      {R"({"objects":[)" + object + R"(],"more":true})",
       "page 1 of " + url +
           " says there is more, but gives neither `next` nor the X-TAXII-Date-Added-Last header to go on from; "
           "nothing was stored"},
      {R"({"type":"indicator","id":"indicator--1"})", no_envelope},
      {R"({"type":"bundle","id":"bundle--1","objects":"none"})", no_envelope},
      {"{}", ""},
      {R"({"more":false})", ""},
      {R"({"type":"bundle","id":"bundle--1","spec_version":"2.0"})", ""},
      {R"({"objects":null,"more":null,"next":null})", ""},
      {R"({"objects":[],"more":false,"next":"x"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Removed before each case so a failing case can show that no file was created.
    std::filesystem::remove(db_path_);
    on("/taxii/api/collections/wanted/objects/", c.body);
    const auto result = pull("Wanted");
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(stored(), "");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    // A failed pull leaves no file at all, not even an empty store.
    EXPECT_FALSE(std::filesystem::exists(db_path_));
  }
}

// Servers that would hold the pull for ever, fill the host or flood the terminal: each ends it
// with its own error, a short one, and stores nothing.
TEST_F(TaxiiPull, HostileServersEndThePullWithAShortErrorAndNothingStored) {
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Its pages never stop saying `more`, and each brings new ids, so only the case's 64 KiB byte
  // bound ends the pull.
  const auto endless_pages = [](const httplib::Request& req, httplib::Response& res) {
    // A page of 50 new objects after every page, each asked for with the last one's `next`.
    const int page = req.has_param("next") ? std::stoi(req.get_param_value("next")) : 0;
    nlohmann::json objects = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) {
      objects.push_back({{"type", "indicator"}, {"id", fmt::format("indicator--{}-{}", page, i)}});
    }
    // `next` is the page number plus one, so every page is asked fresh and the rule on pages
    // without new objects never applies.
    res.set_content(nlohmann::json{{"objects", objects}, {"more", true}, {"next", std::to_string(page + 1)}}.dump(),
                    "application/taxii+json;version=2.1");
  };
  // A body that never ends, a piece of `piece` bytes every `every`.
  const auto endless_body = [](std::size_t piece, std::chrono::milliseconds every) -> Handler {
    // The provider returns true while writes succeed, so the body streams until the client drops
    // the connection.
    return [piece, every](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/taxii+json", [piece, every](std::size_t, httplib::DataSink& sink) {
        const std::string bytes(piece, ' ');
        std::this_thread::sleep_for(every);
        return sink.write(bytes.data(), bytes.size());
      });
    };
  };
  // More than 2 MiB behind a leading escape byte, sent as a 500's body; the error must quote only
  // a short excerpt, with that byte replaced.
  const std::string escape_flood = "\x1B[2J" + std::string(2 << 20, 'x');
  const std::string objects_url = stub_.url("/taxii/api/collections/wanted/objects/");
  // Pages that go round: each says there is more.
  const auto going_round = [](std::function<std::string(int page)> objects, std::function<std::string(int page)> next) {
    return [objects, next](const httplib::Request& req, httplib::Response& res) {
      // `next` is "n" followed by a page number and substr(1) drops the "n"; the first request has
      // none, so it is page 0. A first page of one object makes later pages ask limit=1, of two
      // limit=2, and an empty first page asks for no limit at all, as the expected URLs show.
      const int page = req.has_param("next") ? std::stoi(req.get_param_value("next").substr(1)) : 0;
      res.set_content(fmt::format(R"({{"objects":[{}],"more":true,"next":"{}"}})", objects(page), next(page)),
                      "application/taxii+json;version=2.1");
    };
  };
  struct Case {
    std::string name;
    Handler objects;
    PullLimits limits;
    std::string error;
    std::string cause;
    std::size_t pages = 0; // asked for before the pull ends, when it is told
  };
  // Worked counts for the going-round cases. With "n1" every time, page 1 brings a0 and page 2
  // brings a1, then pages 3 to 12 re-serve a1, ten without a new object, so the pull stops at 12.
  // With n1 and n2 alternating, pages 1 to 3 bring a0, a1 and a2, and 4 to 13 repeat them. Empty
  // pages bring nothing from page 1, ending at 10; the pair a, b is new only on page 1, ending at
  // 11.
  const Case cases[] = {
      {"endless pages",
       endless_pages,
       {.time = 60s, .first_byte = 60s, .stall = 30s, .bytes = 64 << 10},
       "the collection's pages passed 64 KiB, the most one pull reads; nothing was stored",
       ""},
      {"two bytes a second",
       endless_body(1, 500ms),
       {.time = 60s, .first_byte = 60s, .stall = 1s},
       "error reading response body for url (" + objects_url + ")",
       "Less than 1024 bytes/sec"},
      {"fast enough, but never done",
       endless_body(2048, 50ms),
       {.time = 1500ms, .first_byte = 60s, .stall = 30s},
       "the pull did not end within 1500 milliseconds, the longest one pull may take; nothing was stored",
       "error reading response body for url (" + objects_url + ")"},
      {"an empty object",
       [](const httplib::Request&, httplib::Response& res) {
         // The second object has neither id nor type; the error names its position, 2, and quotes
         // it.
         res.set_content(R"({"objects":[{"id":"a","type":"t"},{}]})", "application/taxii+json;version=2.1");
       },
       {.time = 60s, .first_byte = 60s, .stall = 30s},
       "object 2 on page 1 of " + objects_url + " has no string `id`: {}",
       ""},
      {"a type that is not text on page 2",
       [](const httplib::Request& req, httplib::Response& res) {
         // Page 1 holds one object, so page 2 is asked with limit=1; plain application/json is
         // accepted as a Content-Type.
         res.set_content(req.has_param("next") ? R"({"objects":[{"id":"b","type":5}]})"
                                               : R"({"objects":[{"id":"a","type":"t"}],"more":true,"next":"2"})",
                         "application/json");
       },
       {.time = 60s, .first_byte = 60s, .stall = 30s},
       "object 1 on page 2 of " + objects_url + "?limit=1&next=2 has no string `type`: {\"id\":\"b\",\"type\":5}",
       ""},
      {"a huge error",
       [&](const httplib::Request&, httplib::Response& res) {
         // A non-2xx body is quoted in the error, so the flood checks that the quote is cut short.
         res.status = 500;
         res.set_content(escape_flood, "text/plain");
       },
       {.time = 60s, .first_byte = 60s, .stall = 30s},
       "HTTP 500 Internal Server Error for " + objects_url + ": \xEF\xBF\xBD[2Jxxx",
       ""},
      {"the same next for ever, the same object after the first two",
       going_round([](int page) { return fmt::format(R"({{"id":"a{}","type":"t"}})", page); },
                   [](int) { return std::string("n1"); }),
       {.time = 60s, .first_byte = 60s, .stall = 30s},
       "10 pages in a row, up to page 12 of " + objects_url +
           "?limit=1&next=n1, brought no new object though each said there was more: the pages go round; nothing "
           "was stored",
       "",
       12},
      {"next going round from A to B and back",
       going_round([](int page) { return fmt::format(R"({{"id":"a{}","type":"t"}})", page); },
                   [](int page) { return std::string(page == 1 ? "n2" : "n1"); }),
       {.time = 60s, .first_byte = 60s, .stall = 30s},
       "10 pages in a row, up to page 13 of " + objects_url +
           "?limit=1&next=n2, brought no new object though each said there was more: the pages go round; nothing "
           "was stored",
       "",
       13},
      {"empty pages, each with a new next",
       going_round([](int) { return std::string(); }, [](int page) { return fmt::format("n{}", page + 1); }),
       {.time = 60s, .first_byte = 60s, .stall = 30s},
       "10 pages in a row, up to page 10 of " + objects_url +
           "?next=n9, brought no new object though each said there was more: the pages go round; nothing was stored",
       "",
       10},
      {"the same objects on every page, each with a new next",
       going_round([](int) { return std::string(R"({"id":"a","type":"t"},{"id":"b","type":"t"})"); },
                   [](int page) { return fmt::format("n{}", page + 1); }),
       {.time = 60s, .first_byte = 60s, .stall = 30s},
       "10 pages in a row, up to page 11 of " + objects_url +
           "?limit=2&next=n10, brought no new object though each said there was more: the pages go round; nothing "
           "was stored",
       "",
       11},
  };
  // Every case must fail, start its message with the expected text, keep it under 1200 characters
  // and leave no store; the cause and the page count are checked only where a case gives them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    on("/taxii/api/collections/wanted/objects/", c.objects);
    limits_ = c.limits;
    const auto result = pull("Wanted");
    ASSERT_FALSE(result);
    const Error& error = result.error();
    EXPECT_TRUE(error.message.starts_with(c.error)) << error.message.substr(0, 300);
    EXPECT_LT(error.message.size(), 1200U);
    if (!c.cause.empty()) {
      ASSERT_FALSE(error.causes.empty());
      EXPECT_NE(error.causes.front().find(c.cause), std::string::npos) << error.causes.front();
    }
    EXPECT_FALSE(std::filesystem::exists(db_path_));
    if (c.pages > 0) {
      const auto seen = requests();
      EXPECT_EQ(
          std::count_if(seen.begin(), seen.end(),
                        [](const std::string& r) { return r.starts_with("/taxii/api/collections/wanted/objects/"); }),
          c.pages);
    }
    // Cleared under the lock so the next case's page count starts from zero.
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
}

TEST_F(TaxiiPull, FailuresEndThePullWithTheirTextsAndLeaveTheFileUntouched) {
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string error;
    std::string type = "application/taxii+json;version=2.1";
  };
  const std::string base = stub_.url("/taxii/");
  // The first three fail at discovery and the rest at the collections list, each replacing one
  // route of the defaults.
  const Case cases[] = {
      {"/taxii/", "<html>hi</html>", 200,
       "JSON decode failed for " + base +
           ": parse error at line 1, column 1: syntax error while parsing value - "
           "invalid literal; last read: '<'\nBody: <html>hi</html>"},
      {"/taxii/", "boom", 500, "HTTP 500 Internal Server Error for " + base + ": boom"},
      {"/taxii/", "{}", 200, base + " answered with Content-Type text/html, which is neither TAXII nor JSON",
       "text/html"},
      {"/taxii/api/collections/", R"({"collections":[]})", 200, "no collection found"},
      {"/taxii/api/collections/", R"({"other":[]})", 200, "missing field `collections` at line 1 column 12"},
      {"/taxii/api/collections/", R"({"collections":[{"title":"x"}]})", 200, "missing field `id`"},
      {"/taxii/api/collections/", R"({"collections":[{"id":"a","id":"b"}]})", 200, "duplicate field `id`"},
  };
  for (const Case& c : cases) {
    // Restores the defaults an earlier case overwrote, so only this case's route is wrong.
    serve_defaults();
    on(c.path, c.body, c.status, c.type);
    const auto result = pull("Wanted");
    ASSERT_FALSE(result) << c.error;
    EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(db_path_)) << c.error;
  }
}

TEST_F(TaxiiPull, TheCollectionIdIsOnePathSegment) {
  on("/taxii/api/collections/", R"({"collections":[{"id":"../../x?y z","title":"Wanted"}]})");
  (void)pull("Wanted");
  // The slashes, "?" and space are percent-encoded, so the id stays one segment under collections/
  // and cannot start a query.
  EXPECT_EQ(requests().back().substr(0, requests().back().find(' ')),
            "/taxii/api/collections/..%2F..%2Fx%3Fy%20z/objects/");
}

TEST_F(TaxiiPull, ARemoteIdIsShownTerminalSafeAndRequestedAsSent) {
  on("/taxii/api/collections/", R"({"collections":[{"id":"c\u001b]0;t\u0007","title":"Wanted"}]})");
  // Routes match the decoded path, so this one is keyed with the raw control bytes.
  on("/taxii/api/collections/c\x1B]0;t\x07/objects/", R"({"more":false})");
  ASSERT_TRUE(pull("Wanted"));
  // The console line shows the control bytes replaced, while the request below carries them
  // percent-encoded.
  EXPECT_NE(out_.str().find("[taxii] using collection: c\xEF\xBF\xBD]0;t\xEF\xBF\xBD\n"), std::string::npos)
      << out_.str();
  EXPECT_EQ(requests().back().substr(0, requests().back().find(' ')),
            "/taxii/api/collections/c%1B%5D0%3Bt%07/objects/");
}

TEST_F(TaxiiPull, RedirectsAreFollowedOnTheSameServerOnly) {
  on("/taxii/api/collections/",
     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/taxii/api/collections/list", 301); });
  on("/taxii/api/collections/list", R"({"collections":[{"id":"wanted","title":"Wanted"}]})");
  on("/taxii/api/collections/wanted/objects/",
     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://localhost:1/elsewhere", 302); });
  const auto result = pull("Wanted", "k3y");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "redirect from " + stub_.url("/taxii/api/collections/wanted/objects/") +
                                        " to another server refused: http://localhost:1/elsewhere");
  const auto seen = requests();
  // Discovery, the collections request, its redirect target, and the objects request whose
  // redirect is refused.
  ASSERT_EQ(seen.size(), 4U);
  // The followed redirect still carries the Accept and Authorization headers.
  EXPECT_EQ(seen[2], "/taxii/api/collections/list | application/taxii+json;version=2.1 | Bearer k3y");
}

TEST_F(TaxiiPull, DotSegmentsOfTheApiRootAreResolved) {
  on("/taxii2/", "{}");
  on("/root1/collections/", R"({"collections":[{"id":"wanted"}]})");
  on("/root1/collections/wanted/objects/", R"({"objects":[]})");
  // The API root "../root1/" under "/taxii2/" resolves to "/root1/", outside the server's own
  // path.
  const auto result = pull("Wanted", "", "../root1/", "/taxii2/");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(requests()[1].substr(0, requests()[1].find(' ')), "/root1/collections/");
}

TEST_F(TaxiiPull, AKeyThatCannotBeAHeaderSendsNothing) {
  // The key holds a CR LF; it is rejected before any request, so the server's log stays empty.
  const auto result = pull("Wanted", "k\r\nX-Injected: 1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "--api-key holds a line break or a NUL character, which cannot be sent in a header");
  EXPECT_TRUE(requests().empty());
}

TEST(TaxiiUrls, ServerApiRootAndCollectionAreJoinedWithOneSlash) {
  // clang-format off
  const struct {
    std::string server, api_root, collection, objects;
  } cases[] = {
      {"https://h/taxii/", "/api/",  "c", "https://h/taxii/api/collections/c/objects/"},
      {"https://h/taxii",  "api/",   "c", "https://h/taxii/api/collections/c/objects/"},
      {"https://h/taxii/", "api",    "c", "https://h/taxii/api/collections/c/objects/"},
      {"https://h/taxii",  "/api",   "c", "https://h/taxii/api/collections/c/objects/"},
      {"https://h/taxii//", "//api//", "c", "https://h/taxii/api/collections/c/objects/"},
      {"https://h",        "/api/",  "c", "https://h/api/collections/c/objects/"},
      {"https://h/",       "/",      "c", "https://h/collections/c/objects/"},
      {"https://h/taxii/", "",       "c", "https://h/taxii/collections/c/objects/"},
      {"https://h:8443/t/", "/a/b/", "x--1 2/3", "https://h:8443/t/a/b/collections/x--1%202%2F3/objects/"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(discovery_url(c.server), c.server.ends_with('/') ? c.server : c.server + "/");
    const std::string collections = c.objects.substr(0, c.objects.find("collections/") + 12);
    EXPECT_EQ(collections_url(c.server, c.api_root), collections) << c.server << " + " << c.api_root;
    // Slashes repeated on either side collapse to one, an empty or "/" root adds nothing, and the
    // collection "x--1 2/3" becomes one segment with %20 and %2F.
    EXPECT_EQ(objects_url(c.server, c.api_root, c.collection), c.objects) << c.server << " + " << c.api_root;
  }
}

} // namespace
} // namespace cti::taxii_ingest
