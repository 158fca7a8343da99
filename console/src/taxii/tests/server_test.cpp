/*
 * Runs a real TAXII server over a temporary SQLite database on a loopback port and drives it with
 * an HTTP client. The tests cover bearer-key checks, method, path and query handling, the objects
 * pages of both collections and their paging by limit, bytes and next, and how database failures
 * are answered and logged. The TaxiiServer fixture seeds the database file first. start() then
 * builds the shared state, binds and runs the server on its own thread, and TearDown stops and
 * joins it. The server writes its log lines into err_, which tests check.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"
#include "taxii/indicator.hpp"
#include "taxii/server.hpp"
#include "taxii/tests/serving.hpp"

namespace cti::taxii {
namespace {

// The Content-Type that TAXII answers carrying a body are expected to have.
constexpr const char* k_media_type = "application/taxii+json;version=2.1";
// The objects route of the public collection, with its trailing slash; tests append queries to it.
const std::string k_objects = "/taxii2/api/collections/corvane-public-iocs/objects/";

// A server over a temporary database, on 127.0.0.1 and a free port.
class TaxiiServer : public ::testing::Test {
protected:
  // The key, when present, is what the bearer header must match; with none, every route is open.
  // Port 0 asks the system for a free port, and port() reads back the bound one. The thread is
  // started only after listen has bound, so requests made after start() find the listener.
  void start(std::optional<std::string> key, std::string db_file = "ti.db", const ServerOptions& options = {}) {
    state_ = std::make_shared<const TaxiiState>(
        TaxiiState{(dir_.path() / db_file).string(), std::move(key), "http://127.0.0.1:8080"});
    server_ = Server::listen(BindAddress{"127.0.0.1", 0, "127.0.0.1:0"}, state_, err_, options).value();
    port_ = server_->port();
    ASSERT_GT(port_, 0);
    // run's result is dropped; the thread runs until TearDown calls stop.
    thread_ = std::thread([this] { (void)server_->run(); });
  }

  // Only a started server is stopped and joined. A test that never called start() leaves nothing
  // to join.
  void TearDown() override {
    if (server_) {
      server_->stop();
      thread_.join();
    }
  }

  // Opens the default ti.db, creates the schema and then runs the given SQL, so a test seeds
  // before start() serves that file.
  void seed(std::string_view sql) {
    auto db = db::Db::open((dir_.path() / "ti.db").string()).value();
    ASSERT_TRUE(db::init_schema(db));
    ASSERT_TRUE(db.exec(sql)) << sql;
  }

  // Each call opens its own client, so each request goes over a new connection.
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    return client.Get(path, headers);
  }

  // The objects of an answer that is the last page.
  static nlohmann::json objects(const httplib::Result& result) {
    // A last page has only objects and more; a next member would make its size 3.
    const auto document = nlohmann::json::parse(result->body);
    EXPECT_EQ(document.size(), 2U);
    EXPECT_EQ(document.at("more"), false);
    return document.at("objects");
  }

  // The objects of an answer with more after it, and the `next` that it gives.
  static std::pair<nlohmann::json, std::string> first_of_more(const httplib::Result& result) {
    // The envelope's members in their order: the objects, "more", then "next".
    EXPECT_NE(result->body.find(R"(],"more":true,"next":")"), std::string::npos) << result->body;
    // next is the last member, so the body ends with its closing quote and brace.
    EXPECT_TRUE(result->body.ends_with("\"}")) << result->body;
    const auto document = nlohmann::json::parse(result->body);
    EXPECT_EQ(document.size(), 3U);
    EXPECT_EQ(document.at("more"), true);
    return {document.at("objects"), document.at("next")};
  }

  // Holds the database files for the fixture's life.
  test::TempDir dir_;
  // The server's log; most tests expect it empty when nothing failed.
  std::ostringstream err_;
  std::shared_ptr<const TaxiiState> state_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// The scheme word must be Bearer or bearer, then exactly one space, then the key, compared byte
// for byte and case-sensitively. A shorter or longer key, a stray 0x01 or 0x80 byte, another
// scheme or no header is refused. With no key configured, every header passes, including none.
TEST(BearerAuth, TheAccessTable) {
  const std::optional<std::string> key = "s3cret";
  struct Case {
    std::optional<std::string> header;
    bool allowed;
  };
  const Case cases[] = {
      {"Bearer s3cret", true},
      {"bearer s3cret", true},
      {std::nullopt, false},
      {"", false},
      {"BEARER s3cret", false},
      {"Bearer  s3cret", false},
      {"Bearer S3CRET", false},
      {"Bearer s3cre", false},
      {"Bearer s3crets", false},
      {"Bearer s3cret\x80", false},
      {"Bearer s3c\x01ret", false},
      {"Basic s3cret", false},
      {"Bearer", false},
      {"s3cret", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_bearer_auth(c.header, key), c.allowed) << c.header.value_or("<none>");
    EXPECT_TRUE(check_bearer_auth(c.header, std::nullopt)) << "no key: " << c.header.value_or("<none>");
  }
  // A tab inside the key still matches when the header carries the same tab.
  EXPECT_TRUE(check_bearer_auth("Bearer a\tb", std::string("a\tb")));
  EXPECT_FALSE(check_bearer_auth("Bearer \xc3\xa9", std::string("\xc3\xa9"))); // never matched outside ASCII
}

// Every route but the API root is refused with a bare 401, with no body and no Content-Type, both
// without a header and with a wrong key. This includes an unknown collection, which is refused
// before anything reveals that it is unknown.
TEST_F(TaxiiServer, EveryCheckedRouteWantsTheKeyButTheApiRoot) {
  start("s3cret");
  const httplib::Headers bearer{{"Authorization", "Bearer s3cret"}};
  for (const std::string& path :
       std::vector<std::string>{"/taxii2/", "/taxii2/api/collections", "/taxii2/api/collections/osint-taxii-iocs/",
                                k_objects, "/taxii2/api/collections/unknown"}) {
    const auto refused = get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 401) << path;
    EXPECT_EQ(refused->body, "") << path;
    EXPECT_FALSE(refused->has_header("Content-Type")) << path;
    EXPECT_EQ(get(path, {{"Authorization", "Bearer wrong"}})->status, 401) << path;
  }
  const auto root = get("/taxii2/api/");
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Content-Type"), k_media_type);

  const auto discovery = get("/taxii2/", bearer);
  EXPECT_EQ(discovery->status, 200);
  // The discovery answer's default is the configured base URL followed by the API root's path.
  EXPECT_EQ(nlohmann::json::parse(discovery->body).at("default"), "http://127.0.0.1:8080/taxii2/api/");
  // Only the first Authorization header counts.
  EXPECT_EQ(get("/taxii2/", {{"Authorization", "Bearer wrong"}, {"Authorization", "Bearer s3cret"}})->status, 401);

  // Collection ids match case-sensitively, so the upper-case id gets a TAXII 404 with a JSON body,
  // unlike the bare 404 of an unknown path.
  const auto unknown = get("/taxii2/api/collections/OSINT-TAXII-IOCS", bearer);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"({"detail":"collection id not found","title":"Not Found"})");
  EXPECT_EQ(unknown->get_header_value("Content-Type"), k_media_type);
}

// With no key set, even a malformed Authorization header is ignored, and a trailing slash does not
// change any answer.
TEST_F(TaxiiServer, WithoutAKeyEveryRouteIsOpen) {
  start(std::nullopt);
  for (const std::string path :
       {"/taxii2/", "/taxii2/api/", "/taxii2/api/collections", "/taxii2/api/collections/",
        "/taxii2/api/collections/corvane-public-iocs", "/taxii2/api/collections/osint-taxii-iocs/",
        "/taxii2/api/collections/osint-taxii-iocs/objects"}) {
    const auto answer = get(path, {{"Authorization", "anything \x01"}});
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 200) << path;
    EXPECT_EQ(answer->get_header_value("Content-Type"), k_media_type) << path;
  }
  EXPECT_EQ(get("/taxii2/api/collections")->body, get("/taxii2/api/collections/")->body);
  EXPECT_EQ(get("/taxii2/api/collections/osint-taxii-iocs")->body,
            get("/taxii2/api/collections/osint-taxii-iocs/")->body);
  // The objects route of an unknown id is an empty list, not a 404.
  EXPECT_EQ(get("/taxii2/api/collections/nope/objects")->body, R"({"objects":[],"more":false})");
}

TEST_F(TaxiiServer, TheHttpLayerAnswersMethodsPathsAndQueries) {
  start("s3cret");
  httplib::Client client("127.0.0.1", port_);
  const httplib::Headers bearer{{"Authorization", "Bearer s3cret"}};

  // The GET answer is fetched so the HEAD answer's Content-Length can be compared with its body
  // size.
  const auto get_answer = client.Get("/taxii2/", bearer);
  const auto head = client.Head("/taxii2/", bearer);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->get_header_value("Content-Type"), k_media_type);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get_answer->body.size()));
  // HEAD is checked for the key just as GET is.
  EXPECT_EQ(client.Head("/taxii2/")->status, 401);

  std::vector<httplib::Result> other_methods;
  other_methods.push_back(client.Post("/taxii2/", "x=1", "application/x-www-form-urlencoded"));
  other_methods.push_back(client.Delete(k_objects));
  other_methods.push_back(client.Put("/taxii2/api/", "", "text/plain"));
  // Each other method gets a bare 405 whose Allow header lists only GET and HEAD.
  for (const auto& post : other_methods) {
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
    EXPECT_EQ(post->body, "");
  }
  // A missing or extra trailing slash, an extra segment after objects and an empty id each give a
  // bare 404, even with the key.
  for (const std::string path :
       {"/taxii2", "/taxii2/api", "/", "/taxii2/api/collections/a/objects/b", "/taxii2/api/collections//"}) {
    const auto missing = client.Get(path, bearer);
    EXPECT_EQ(missing->status, 404) << path;
    EXPECT_EQ(missing->body, "") << path;
  }
  // An unreadable query is refused before the key is looked at.
  const std::pair<std::string, std::string> refused[] = {
      {"limit=-1", "invalid digit found in string"},
      {"limit=ten", "invalid digit found in string"},
      {"limit=", "cannot parse integer from empty string"},
      {"limit=4294967296", "number too large to fit in target type"},
      {"limit=1&limit=2", "duplicate field `limit`"},
      {"next=a&next=b", "duplicate field `next`"},
  };
  // A negative, non-numeric, empty or over-32-bit limit and a repeated field each give 400 with
  // its own plain-text reason. 4294967296 is 2^32, one past what the limit can hold.
  for (const auto& [query, reason] : refused) {
    const auto answer = client.Get(k_objects + "?" + query);
    EXPECT_EQ(answer->status, 400) << query;
    EXPECT_EQ(answer->body, "Failed to deserialize query string: " + reason) << query;
  }
  // 4294967295 still fits in 32 bits, and a differently-cased Limit or an unknown field is
  // ignored. The query therefore passes, and only the missing key refuses the request.
  EXPECT_EQ(client.Get(k_objects + "?limit=4294967295&Limit=x&other=1")->status, 401);
}

TEST_F(TaxiiServer, ThePublicCollectionServesEnrichedIocsOncePerValue) {
  seed(R"sql(
    INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1'),
                                                               (2, 's', 'https://s/', 'https://s/2');
    INSERT INTO iocs (item_id, type, value, first_seen_at, ingested_at) VALUES
      (1, 'ip', '1.1.1.2', '2024-01-01T00:00:00Z', NULL),
      (1, 'ip', '1.1.1.3', '2024-05-06 07:08:09', NULL),
      (2, 'ip', '1.1.1.3', '2023-05-06T09:08:09+02:00', NULL),
      (1, 'ip', '1.1.1.4', NULL, NULL),
      (1, 'ip', '1.1.1.5', NULL, NULL),
      (1, 'ip', '2001:db8::1', NULL, 'not a time'),
      (1, 'url', 'http://x.example/it''s', NULL, NULL),
      (1, 'other', 'x', NULL, NULL);
    INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, first_seen, enriched_at) VALUES
      ('1.1.1.2', 'ip', 2, NULL, NULL),
      ('1.1.1.3', 'ip', 3, NULL, NULL),
      ('1.1.1.4', 'ip', NULL, NULL, NULL),
      ('2001:db8::1', 'ip', 9, NULL, NULL),
      ('http://x.example/it''s', 'url', 4, '2022-02-02T02:02:02+00:00', '2025-01-01 00:00:00'),
      ('x', 'other', 9, NULL, NULL),
      ('9.9.9.9', 'ip', 9, NULL, NULL);
  )sql");
  start(std::nullopt);
  // Taken before the request, so every created time can be checked to be no earlier.
  const auto before = time::now();
  const auto first = objects(get(k_objects));
  ASSERT_EQ(first.size(), 3U) << first.dump();

  EXPECT_EQ(first[0].at("pattern"), "[ipv4-addr:value = '1.1.1.3']");
  EXPECT_EQ(first[0].at("valid_from"), "2023-05-06T07:08:09.000Z"); // the earlier of its two rows
  EXPECT_EQ(first[0].at("id"), indicator_id("ip", "1.1.1.3"));
  EXPECT_EQ(first[1].at("pattern"), "[ipv6-addr:value = '2001:db8::1']");
  EXPECT_EQ(first[2].at("pattern"), R"([url:value = 'http://x.example/it\'s'])");
  // The URL's valid_from comes from its enrichment's first_seen, because its IOC row has neither
  // first_seen_at nor ingested_at.
  EXPECT_EQ(first[2].at("valid_from"), "2022-02-02T02:02:02.000Z");
  for (const auto& indicator : first) {
    EXPECT_EQ(indicator.at("spec_version"), "2.1");
    EXPECT_EQ(indicator.at("pattern_type"), "stix");
    EXPECT_EQ(indicator.at("created"), indicator.at("modified"));
    // Comparing strings works because the fixed-width STIX form sorts like the times it shows.
    EXPECT_GE(indicator.at("created").get<std::string>(), stix_timestamp(before));
  }
  // An unreadable time counts as the request time.
  EXPECT_EQ(first[1].at("valid_from"), first[1].at("created"));

  // A second request gives the same ids, since ids are derived from type and value.
  const auto second = objects(get(k_objects));
  ASSERT_EQ(second.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second[i].at("id"), first[i].at("id"));
  }
  // A limit of 0 still yields one object, and the page says there is more.
  EXPECT_EQ(first_of_more(get(k_objects + "?limit=0")).first.size(), 1U);
  // A page ends after all the rows of its last IOC: the next one starts with the IOC after it.
  const auto [two, next] = first_of_more(get(k_objects + "?limit=2"));
  ASSERT_EQ(two.size(), 2U);
  EXPECT_EQ(two[1].at("id"), first[1].at("id"));
  // Feeding the given next back with the same limit yields exactly the third object, and that page
  // is the last.
  const auto rest = objects(get(k_objects + "?limit=2&next=" + next));
  ASSERT_EQ(rest.size(), 1U);
  EXPECT_EQ(rest[0].at("id"), first[2].at("id"));
  // None of the unreadable or missing times is logged as an error.
  EXPECT_EQ(err_.str(), "");
}

// 5001 served md5 IOCs. With no limit a page holds 1000, a limit of 7000 is capped at 5000, and
// every page says there is more.
TEST_F(TaxiiServer, LimitsAreCappedAndDefaulted) {
  seed(R"sql(
    INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001)
    INSERT INTO iocs (item_id, type, value) SELECT 1, 'md5', 'h' || i FROM n;
    INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) SELECT value, type, 3 FROM iocs;
  )sql");
  start(std::nullopt);
  EXPECT_EQ(first_of_more(get(k_objects)).first.size(), 1000U);
  EXPECT_EQ(first_of_more(get(k_objects + "?limit=7000")).first.size(), 5000U);
  EXPECT_EQ(first_of_more(get(k_objects + "?limit=1")).first.size(), 1U);
}

// Both collections, paged by a client that follows `next` while each page is followed by new
// rows: every object comes once, those added meanwhile included, and the last page says so.
TEST_F(TaxiiServer, AClientFollowingNextGetsEveryObjectOnceWhileRowsAreAdded) {
  seed("INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1'),"
       "                                                           (2, 's', 'https://s/', 'https://s/2');");
  // A second connection to the served file, used to add rows between pages while the server reads.
  auto db = db::Db::open((dir_.path() / "ti.db").string()).value();
  ASSERT_TRUE(db::init_stix_objects(db));
  struct Collection {
    std::string id;
    // Adds the objects numbered [from, to) and some rows that are none; gives their ids.
    std::function<std::vector<std::string>(int from, int to)> add;
  };
  const auto run = [&](std::string_view sql) { ASSERT_TRUE(db.exec(sql)) << sql; };
  const Collection collections[] = {
      {"corvane-public-iocs",
       [&](int from, int to) {
         std::vector<std::string> ids;
         for (int i = from; i < to; ++i) {
           const std::string value = fmt::format("10.0.0.{}", i);
           run(fmt::format("INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '{0}');"
                           "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('{0}', 'ip', 5),"
                           "  ('10.9.9.{1}', 'ip', 5), ('10.8.8.{1}', 'ip', NULL);"
                           "INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '10.8.8.{1}');",
                           value, i));
           ids.push_back(indicator_id("ip", value));
         }
         // IOCs already served, seen again under another item and enriched again.
         run("INSERT OR IGNORE INTO iocs (item_id, type, value) SELECT 2, type, value FROM iocs;"
             "UPDATE ioc_enrichment SET vt_hits = vt_hits + 1, enriched_at = '2025-01-01 00:00:00';");
         return ids;
       }},
      {"osint-taxii-iocs",
       [&](int from, int to) {
         // Each number adds a pulled indicator plus a malware row and an indicator row with NULL
         // raw text, and neither of those is served.
         std::vector<std::string> ids;
         for (int i = from; i < to; ++i) {
           const std::string id = fmt::format("indicator--{}", i);
           run(fmt::format("INSERT INTO stix_objects VALUES ('{0}', 'indicator', '{{\"id\":\"{0}\"}}'),"
                           "  ('malware--{1}', 'malware', '{{}}'), ('indicator--x{1}', 'indicator', NULL);",
                           id, i));
           ids.push_back(id);
         }
         return ids;
       }},
  };
  start(std::nullopt);
  for (const Collection& collection : collections) {
    const std::string objects_path = "/taxii2/api/collections/" + collection.id + "/objects/";
    // Seven objects exist before the first page, so with a limit of 3 the paging takes at least
    // three pages.
    std::vector<std::string> expected = collection.add(0, 7);
    std::map<std::string, int> seen;
    std::string next;
    int pages = 0;
    // The 20-page bound stops a next chain that never ends from hanging the test.
    for (bool more = true; more && pages < 20; ++pages) {
      const auto answer = get(objects_path + "?limit=3" + (next.empty() ? "" : "&next=" + next));
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->status, 200) << answer->body;
      const auto document = nlohmann::json::parse(answer->body);
      for (const auto& object : document.at("objects")) {
        ++seen[object.at("id").get<std::string>()];
      }
      more = document.at("more");
      // A page carries next exactly when it says there is more.
      EXPECT_EQ(document.contains("next"), more) << answer->body;
      next = more ? document.at("next").get<std::string>() : "";
      EXPECT_LE(document.at("objects").size(), 3U);
      // After each of the first three pages, two objects are added: 100-101, then 102-103, then
      // 104-105. Each must still be seen once although it arrives while paging.
      if (pages < 3) {
        const auto added = collection.add(100 + 2 * pages, 102 + 2 * pages);
        expected.insert(expected.end(), added.begin(), added.end());
      }
    }
    // No id beyond the expected ones is served, and together with the loop below, each expected id
    // is served once.
    EXPECT_EQ(seen.size(), expected.size()) << collection.id;
    for (const std::string& id : expected) {
      EXPECT_EQ(seen[id], 1) << collection.id << " " << id;
    }
  }
  EXPECT_EQ(err_.str(), "");
}

// A page stops short of its bytes as well as at its limit, and says there is more; a page holds
// one object at least, however large. A client following `next` gets each object once.
TEST_F(TaxiiServer, PagesAreBoundedInBytes) {
  // 30 URL IOCs and 30 pulled indicators. The 7th of each carries the hex of a 3000-byte zero
  // blob, which is 6000 characters and far over the 2048-byte bound. The others carry 200
  // characters or less.
  seed(R"sql(
    INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
    INSERT INTO iocs (item_id, type, value) SELECT 1, 'url', 'http://x.example/' || i || '/' ||
      CASE i WHEN 7 THEN replace(hex(zeroblob(3000)), '0', 'a') ELSE 'p' END FROM n;
    INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) SELECT value, type, 3 FROM iocs;
    CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
    INSERT INTO stix_objects SELECT 'indicator--' || i, 'indicator',
      json_object('id', 'indicator--' || i, 'type', 'indicator',
                  'pattern', replace(hex(zeroblob(CASE i WHEN 7 THEN 3000 ELSE 100 END)), '0', 'x'))
      FROM n;
  )sql");
  ServerOptions options;
  // Each page's body is bounded near 2048 bytes, so several short objects fill a page before the
  // limit of 20 is reached.
  options.page_bytes = 2048;
  start(std::nullopt, "ti.db", options);
  for (const std::string collection : {"corvane-public-iocs", "osint-taxii-iocs"}) {
    SCOPED_TRACE(collection);
    std::map<std::string, int> seen;
    std::string next;
    int pages = 0;
    bool lone_large_object = false;
    for (bool more = true; more && pages < 40; ++pages) {
      const auto answer =
          get("/taxii2/api/collections/" + collection + "/objects/?limit=20" + (next.empty() ? "" : "&next=" + next));
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->status, 200) << answer->body;
      const auto document = nlohmann::json::parse(answer->body);
      const auto& objects = document.at("objects");
      ASSERT_FALSE(objects.empty());
      // Only a page holding the one oversized object may exceed the byte bound.
      if (answer->body.size() > options.page_bytes) {
        EXPECT_EQ(objects.size(), 1U) << answer->body.size();
        lone_large_object = true;
      }
      for (const auto& object : objects) {
        ++seen[object.at("id").get<std::string>()];
      }
      more = document.at("more");
      next = more ? document.at("next").get<std::string>() : "";
    }
    EXPECT_TRUE(lone_large_object);
    EXPECT_GT(pages, 3); // the limit alone would make two
    EXPECT_EQ(seen.size(), 30U);
    for (const auto& [id, times] : seen) {
      EXPECT_EQ(times, 1) << id;
    }
  }
  EXPECT_EQ(err_.str(), "");
}

// A failure while a page's rows are read is an error of the server, never a page that says the
// collection ends there.
TEST_F(TaxiiServer, AFailureWhileAPageIsReadIsATaxiiError) {
  struct Case {
    std::string collection;
    std::function<void(const std::filesystem::path& file)> make;
    std::string line;
  };
  const Case cases[] = {
      {"corvane-public-iocs",
       [](const std::filesystem::path& file) {
         // The third IOC's time cannot be computed, so the query fails after two rows.
         auto db = db::Db::open(file.string()).value();
         // iocs is a view over stored here. abs of the smallest 64-bit integer overflows, and only
         // the row with n = 3 reaches that branch.
         ASSERT_TRUE(db.exec(R"sql(
           CREATE TABLE ioc_enrichment (id INTEGER PRIMARY KEY, ioc, ioc_type, vt_hits, first_seen, enriched_at);
           CREATE TABLE stored (type, value, n);
           CREATE VIEW iocs AS SELECT type, value, NULL AS ingested_at,
             CASE n WHEN 3 THEN abs(-9223372036854775807 - 1) END AS first_seen_at FROM stored;
           WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 5)
           INSERT INTO stored SELECT 'md5', 'h' || n, n FROM k;
           INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) SELECT value, type, 3 FROM stored;
         )sql"));
       },
       "[taxii] objects page of collection corvane-public-iocs failed: integer overflow\n"},
      {"osint-taxii-iocs",
       [](const std::filesystem::path& file) {
         // A leaf of the table, past its first, is overwritten with zeros.
         std::int64_t leaf = 0;
         std::int64_t page_size = 0;
         {
           auto db = db::Db::open(file.string()).value();
           ASSERT_TRUE(db::init_stix_objects(db));
           ASSERT_TRUE(db.exec(R"sql(
             WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
             INSERT INTO stix_objects SELECT 'indicator--' || i, 'indicator',
               json_object('id', 'indicator--' || i, 'pattern', replace(hex(zeroblob(200)), '0', 'x')) FROM n;
           )sql"));
           // dbstat lists the table's b-tree pages, and ordering by path and taking the greatest
           // one picks a leaf past the first.
           leaf = db.query_row("SELECT pageno FROM dbstat WHERE name = 'stix_objects' AND pagetype = 'leaf' "
                               "ORDER BY path DESC LIMIT 1",
                               [](db::Stmt& row) { return row.get_int(0); })
                      .value();
           page_size = db.query_row("PRAGMA page_size", [](db::Stmt& row) { return row.get_int(0); }).value();
           // Truncating the WAL moves every page into the main file, so the overwrite below lands
           // on the table's live data.
           ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
         }
         std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
         // Pages are numbered from 1, so page n starts (n - 1) page sizes into the file.
         bytes.seekp((leaf - 1) * page_size);
         const std::string zeros(static_cast<std::size_t>(page_size), '\0');
         bytes.write(zeros.data(), page_size);
       },
       "[taxii] objects page of collection osint-taxii-iocs failed: database disk image is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collection);
    // Each case stops the previous server, drops it and clears the log before building its own
    // file and server.
    TearDown();
    server_.reset();
    err_.str("");
    const std::string file = c.collection + ".db";
    c.make(dir_.path() / file);
    start(std::nullopt, file);
    const auto answer = get("/taxii2/api/collections/" + c.collection + "/objects/");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->get_header_value("Content-Type"), k_media_type);
    // The failure is a TAXII 500 with a JSON body, never a partial page with more set to false.
    EXPECT_EQ(answer->body, R"({"description":"reading the collection failed on the server; ask for the same page )"
                            R"(again","http_status":"500","title":"Objects could not be read"})");
    // The log line names the collection and the database's own error text.
    EXPECT_TRUE(err_.str().starts_with(c.line)) << err_.str();
  }
}

// A next given for the public collection is refused for the OSINT collection and for an unknown
// one. Malformed values are refused too: empty, no digits, a sign, an encoded plus, trailing text,
// digits out of range, the o form of the other collection, or a NUL.
TEST_F(TaxiiServer, ANextNotGivenForTheCollectionIsATaxiiError) {
  seed("INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');"
       "INSERT INTO iocs (item_id, type, value) VALUES (1, 'md5', 'a'), (1, 'md5', 'b');"
       "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('a', 'md5', 3), ('b', 'md5', 3);");
  start("k");
  const httplib::Headers bearer{{"Authorization", "Bearer k"}};
  const auto [page, next] = first_of_more(get(k_objects + "?limit=1", bearer));
  ASSERT_EQ(page.size(), 1U);
  // The next value of a public page is no position in the OSINT collection, nor in an unknown one.
  const std::string osint = "/taxii2/api/collections/osint-taxii-iocs/objects/";
  for (const std::string& target :
       {osint + "?next=" + next, "/taxii2/api/collections/nope/objects/?next=" + next, k_objects + "?next=",
        k_objects + "?next=p", k_objects + "?next=p-1", k_objects + "?next=p%2B1", k_objects + "?next=p1x",
        k_objects + "?next=p99999999999999999999", k_objects + "?next=o1", k_objects + "?next=%00"}) {
    const auto refused = get(target, bearer);
    ASSERT_TRUE(refused) << target;
    EXPECT_EQ(refused->status, 400) << target;
    EXPECT_EQ(refused->get_header_value("Content-Type"), k_media_type) << target;
    const auto error = nlohmann::json::parse(refused->body);
    EXPECT_EQ(error.at("title"), "Invalid next") << target;
    EXPECT_EQ(error.at("http_status"), "400") << target;
  }
  // Without the key, the key is what is refused.
  EXPECT_EQ(get(k_objects + "?next=bad")->status, 401);
  // The same next, sent to the collection that gave it, still reads the second and last page.
  EXPECT_EQ(objects(get(k_objects + "?next=" + next, bearer)).size(), 1U);
}

TEST_F(TaxiiServer, TheOsintCollectionServesPulledIndicators) {
  // The pulled-objects table is created before seed adds the schema and rows to the same file.
  auto pulled_into = db::Db::open((dir_.path() / "ti.db").string()).value();
  ASSERT_TRUE(db::init_stix_objects(pulled_into));
  seed(R"sql(
    INSERT INTO stix_objects VALUES ('indicator--1', 'indicator', '{"type":"indicator","id":"indicator--1","a":[1,2.5]}'),
                                    ('indicator--2', 'indicator', 'not json'),
                                    ('malware--1', 'malware', '{"type":"malware"}');
  )sql");
  start(std::nullopt);
  const auto answer = get("/taxii2/api/collections/osint-taxii-iocs/objects");
  // A raw text that is not JSON is served as an empty object without a log line, the malware row
  // is left out, and the members of each object come out sorted by name.
  EXPECT_EQ(answer->body, R"({"objects":[{"a":[1,2.5],"id":"indicator--1","type":"indicator"},{}],"more":false})");
  EXPECT_EQ(err_.str(), "");
}

// A missing file is created when it is opened. The OSINT read then gives an empty list and logs
// nothing, while the public read also gives an empty 200 but logs a prepare failure for its
// missing tables.
TEST_F(TaxiiServer, DatabaseFailuresGiveTheEmptyList) {
  start(std::nullopt, "missing.db");
  EXPECT_EQ(get("/taxii2/api/collections/osint-taxii-iocs/objects")->body, R"({"objects":[],"more":false})");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "missing.db")); // opened, so created
  EXPECT_EQ(err_.str(), "");
  const auto answer = get(k_objects);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"objects":[],"more":false})");
  EXPECT_TRUE(err_.str().starts_with("[taxii] prepare failed err=no such table: ")) << err_.str();
  EXPECT_TRUE(err_.str().ends_with(" (table/columns?)\n")) << err_.str();
}

TEST_F(TaxiiServer, AFailureQuotingTheDatabaseIsLoggedTerminalSafe) {
  // The served file is the operator's choice; its own names reach the error text.
  auto db = db::Db::open((dir_.path() / "ti.db").string()).value();
  ASSERT_TRUE(db.exec("CREATE TABLE ioc_enrichment (id, ioc, ioc_type, vt_hits, first_seen, enriched_at);"
                      "CREATE VIEW iocs AS SELECT * FROM \"gone\x1B[2J\";"));
  start(std::nullopt);
  EXPECT_EQ(get(k_objects)->body, R"({"objects":[],"more":false})");
  // The escape byte in the table name reaches the log replaced by the UTF-8 replacement character,
  // so the log carries no raw control byte.
  EXPECT_EQ(err_.str(), "[taxii] prepare failed err=no such table: main.gone\xEF\xBF\xBD[2J (table/columns?)\n");
}

// A second listen on a port already held fails with the system's message. The twenty requests that
// follow show the first server keeps answering.
TEST(TaxiiListen, APortInUseIsNeverShared) {
  const auto state = std::make_shared<const TaxiiState>(TaxiiState{"unused.db", std::nullopt, "http://x"});
  test::Serving first(state);
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());
  std::ostringstream err;
  const auto second =
      Server::listen(BindAddress{"127.0.0.1", static_cast<std::uint16_t>(first.port()), taken}, state, err);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "cannot listen on " + taken + ": Address already in use");
  httplib::Client client("127.0.0.1", first.port());
  for (int i = 0; i < 20; ++i) {
    const auto answer = client.Get("/taxii2/");
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 200) << i;
  }
}

} // namespace
} // namespace cti::taxii
