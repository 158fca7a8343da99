// The server's answers byte for byte: status line, every header and body, and whether the
// connection stays open, for requests as clients send them and as they should not.
#include <optional>
#include <span>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "raw_client.hpp"
#include "sandbox.hpp"
#include "taxii/server.hpp"
#include "taxii/tests/serving.hpp"

namespace cti::taxii {
namespace {

using namespace std::chrono_literals;

// `bytes` as C++ string literals, one line each, for a failure message that can be pasted.
std::string escaped(std::string_view bytes) {
  // Builds the literal text by walking every byte: a carriage return becomes the two characters
  // backslash and r, a quote or backslash gets a leading backslash, and any other byte, including
  // NUL or a byte above 0x7F, is copied as it is.
  std::string out = "\"";
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      // A line feed is written as backslash n, then the current literal is closed and a new one is
      // opened on the next output line, so "a\r\nb" comes out as "a\r\n" and "b" on two lines,
      // which C++ joins back into one string.
      out += "\\n\"\n\"";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  // Closes the last literal, so empty input yields just two quotes and input ending in a line feed
  // ends with an empty literal.
  return out + "\"";
}

// The header the cases expect on every answer that leaves the connection open. It is the default
// last argument of taxii and bare.
constexpr std::string_view k_keep_alive = "Keep-Alive: timeout=5, max=1000\r\n";

// An answer with a body of the TAXII media type.
std::string taxii(std::string_view status, std::string_view body, std::string_view connection = k_keep_alive) {
  // The comparison is byte for byte, so header order matters: an argument starting with
  // "Connection" goes right after the status line, while anything else, such as the Keep-Alive
  // line, goes after Content-Type, just before the blank line.
  const bool closing = connection.starts_with("Connection");
  // Content-Length is body.size() in bytes; for k_api_root_document that is the 146 spelled out by
  // hand in the "connection close" case.
  return fmt::format(
      "HTTP/1.1 {}\r\n{}Content-Length: {}\r\nContent-Type: application/taxii+json;version=2.1\r\n{}\r\n{}", status,
      closing ? connection : "", body.size(), closing ? "" : connection, body);
}

// An answer without a body: 401, 404, 405 and the HTTP layer's 400 and 414.
std::string bare(std::string_view status, std::string_view connection = k_keep_alive) {
  const bool closing = connection.starts_with("Connection");
  // Only a 405 answer carries the Allow line, and it comes before any Connection line, as the
  // "close on 405" case spells out by hand.
  const std::string allow = status.starts_with("405") ? "Allow: GET, HEAD\r\n" : "";
  // A bodiless answer has Content-Length 0 and no Content-Type at all, even for 406 or 400.
  return fmt::format("HTTP/1.1 {}\r\n{}{}Content-Length: 0\r\n{}\r\n", status, allow, closing ? connection : "",
                     closing ? "" : connection);
}

// The 400 answer the cases expect when the objects query cannot be read: a plain-text body and
// always the Keep-Alive line, so these refusals leave the connection open.
std::string refused_query(std::string_view reason) {
  // The length counts prefix and reason: the 36-byte prefix plus the 29 bytes of "invalid digit
  // found in string" give the Content-Length 65 written out in the "head bad query" case.
  const std::string body = "Failed to deserialize query string: " + std::string(reason);
  return fmt::format(
      "HTTP/1.1 400 Bad Request\r\nContent-Length: {}\r\nContent-Type: text/plain; charset=utf-8\r\n{}\r\n{}",
      body.size(), k_keep_alive, body);
}

// Passed as the connection argument of taxii or bare when the server is expected to close after
// the answer.
constexpr std::string_view k_close = "Connection: close\r\n";
// The discovery cases write Content-Length 185 by hand, so this view must stay exactly that long;
// its URLs are built from the base URL given to TaxiiState in SetUp.
constexpr std::string_view k_discovery =
    R"({"title":"Corvane TAXII Discovery","description":"Corvane TI internal TAXII 2.1 service",)"
    R"("default":"http://127.0.0.1:8080/taxii2/api/","api_roots":["http://127.0.0.1:8080/taxii2/api/"]})";
// The API root answers without a key, as the "api root" case sends no Authorization header; its
// length of 146 is also written out by hand.
constexpr std::string_view k_api_root_document = R"({"description":"STIX indicators from local Corvane TI DB",)"
                                                 R"("max_content_length":10000000,"title":"Corvane TAXII API Root",)"
                                                 R"("versions":["2.1","2.0"]})";
// The same entry is the second element of k_collections, so a change to one must be made to the
// other.
constexpr std::string_view k_osint =
    R"({"id":"osint-taxii-iocs","title":"OSINT TAXII IOCs","description":"Indicators pulled from external TAXII )"
    R"(feeds","can_read":true,"can_write":false,"media_types":["application/stix+json; version=2.1"]})";
constexpr std::string_view k_collections =
    R"({"collections":[{"id":"corvane-public-iocs","title":"Corvane Curated IOCs","description":"Indicators curated )"
    R"(by Corvane CTI ingestion","can_read":true,"can_write":false,"media_types":["application/stix+json; )"
    R"(version=2.1"]},{"id":"osint-taxii-iocs","title":"OSINT TAXII IOCs","description":"Indicators pulled from )"
    R"(external TAXII feeds","can_read":true,"can_write":false,"media_types":["application/stix+json; version=2.1"]}]})";
// The JSON 404 body comes only from a lookup of a collection id; 404s for paths that match no
// route are bare, with no body.
constexpr std::string_view k_not_found = R"({"detail":"collection id not found","title":"Not Found"})";
// Expected for an objects request that returns nothing: the public collection, an unknown id, or a
// next value past the one stored row.
constexpr std::string_view k_empty = R"({"objects":[],"more":false})";
// Lists the one row inserted in SetUp, as its id and type only.
constexpr std::string_view k_pulled = R"({"objects":[{"id":"indicator--1","type":"indicator"}],"more":false})";
// The http_status member is a string, not a number, so it must stay quoted.
constexpr std::string_view k_invalid_next =
    R"({"description":"the next value was not given by this server for this collection; start again without )"
    R"(next","http_status":"400","title":"Invalid next"})";

// One step on a connection: send the request, then read one answer. An empty request sends nothing
// and only reads, which collects the later answers of pipelined requests.
struct Exchange {
  std::string request;
  // Passed to read_answer, since a HEAD answer states a Content-Length but no body follows it, as
  // the "head discovery" case shows.
  bool head = false; // the answer has no body
};

struct WireCase {
  const char* name;
  std::vector<Exchange> exchanges; // sent one after the other on one connection
  std::string answers;             // every answer, as received
  bool closes = false;             // the server closes the connection after the last answer
};

std::string get(std::string_view target, std::string_view headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) + "\r\n";
}

// Must match the key handed to TaxiiState in SetUp, or every keyed case turns into 401.
const std::string k_bearer = "Authorization: Bearer s3cret\r\n";

class ServerWire : public ::testing::Test {
protected:
  // The database is fully prepared before the server starts: schema first, then the objects table
  // and its one row, and only then the server is started on the same file path.
  void SetUp() override {
    auto db = db::Db::open((dir_.path() / "ti.db").string()).value();
    ASSERT_TRUE(db::init_schema(db));
    // The single indicator row is what k_pulled lists for the osint collection.
    ASSERT_TRUE(db.exec(R"sql(
      CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
      INSERT INTO stix_objects VALUES ('indicator--1', 'indicator', '{"type":"indicator","id":"indicator--1"}');
    )sql"));
    // The state gets the database path, the key, and the base URL the discovery document echoes.
    // The server runs for the whole test and its port is read once.
    serving_.emplace(std::make_shared<const TaxiiState>(
        TaxiiState{(dir_.path() / "ti.db").string(), std::string("s3cret"), "http://127.0.0.1:8080"}));
    port_ = serving_->port();
  }

  // Sends each case's requests on a connection of its own and compares what comes back.
  void expect_answers(std::span<const WireCase> cases) {
    // Each case gets a fresh connection, so a close or a leftover keep-alive state never carries
    // into the next case.
    for (const WireCase& c : cases) {
      test::RawClient client(port_);
      ASSERT_TRUE(client.connected());
      std::string answers;
      for (const Exchange& exchange : c.exchanges) {
        // An empty request reads without sending, for a second answer already in flight or an
        // interim 100 Continue answer followed by a body sent in the next step.
        if (!exchange.request.empty()) {
          ASSERT_TRUE(client.send(exchange.request)) << c.name;
        }
        // An ASSERT here returns from expect_answers, so a failed read or send skips every later
        // case in the table.
        const auto answer = client.read_answer(exchange.head);
        ASSERT_TRUE(answer) << c.name;
        answers += *answer;
      }
      // On mismatch, what actually arrived is printed as C++ literals that can be pasted into the
      // table.
      EXPECT_EQ(answers, c.answers) << c.name << "\n" << escaped(answers);
      // Only cases marked closes check for the close; for the others, staying open is shown only
      // when a later exchange still gets its answer.
      if (c.closes) {
        EXPECT_TRUE(client.closed_within(2s)) << c.name;
      }
    }
  }

  // Declared before serving_, so members are destroyed in reverse order: the server stops before
  // the temporary directory is removed.
  cti::test::TempDir dir_;
  std::optional<test::Serving> serving_;
  int port_ = 0;
};

TEST_F(ServerWire, AnswersAsRecorded) {
  // The objects path with its trailing slash; query strings are appended to it.
  const std::string objects = "/taxii2/api/collections/osint-taxii-iocs/objects/";
  // Built by hand with Host x, since get always writes its own Host line.
  const std::string head_discovery = "HEAD /taxii2/ HTTP/1.1\r\nHost: x\r\n" + k_bearer + "\r\n";
  // The 26 bytes are "GET " (4), "/taxii2/api/?" (13) and " HTTP/1.1" (9), so 8164 more bytes make
  // a request line of exactly 8190, which is answered; 8191 in the malformed-request test gets a
  // 414.
  const std::string long_target = "/taxii2/api/?" + std::string(8190 - 26, 'a'); // a request line of 8190 bytes
  // "X: " is 3 bytes, so this field line is 8190 bytes before its CRLF; one byte more in the
  // malformed-request test is refused with a 400.
  const std::string long_field = "X: " + std::string(8190 - 3, 'a');
  // clang-format off
  const WireCase cases[] = {
      {"discovery", {{get("/taxii2/", k_bearer)}},
       "HTTP/1.1 200 OK\r\nContent-Length: 185\r\nContent-Type: application/taxii+json;version=2.1\r\n"
       "Keep-Alive: timeout=5, max=1000\r\n\r\n" + std::string(k_discovery)},
      {"discovery without key", {{get("/taxii2/")}},
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nKeep-Alive: timeout=5, max=1000\r\n\r\n"},
      {"api root", {{get("/taxii2/api/")}}, taxii("200 OK", k_api_root_document)},
      {"collections", {{get("/taxii2/api/collections", k_bearer)}}, taxii("200 OK", k_collections)},
      {"collections/", {{get("/taxii2/api/collections/", k_bearer)}}, taxii("200 OK", k_collections)},
      {"collection", {{get("/taxii2/api/collections/osint-taxii-iocs", k_bearer)}}, taxii("200 OK", k_osint)},
      {"collection/", {{get("/taxii2/api/collections/osint-taxii-iocs/", k_bearer)}}, taxii("200 OK", k_osint)},
      {"collection encoded", {{get("/taxii2/api/collections/osint%2Dtaxii-iocs", k_bearer)}}, taxii("200 OK", k_osint)},
      {"route word encoded", {{get("/%74axii2/api/collections/osint-taxii-iocs/%6Fbjects", k_bearer)}}, taxii("200 OK", k_pulled)},
      {"unknown collection", {{get("/taxii2/api/collections/nope", k_bearer)}}, taxii("404 Not Found", k_not_found)},
      {"dot segment id", {{get("/taxii2/api/collections/../", k_bearer)}}, taxii("404 Not Found", k_not_found)},
      {"bad escape id", {{get("/taxii2/api/collections/%zz", k_bearer)}}, taxii("404 Not Found", k_not_found)},
      {"plus in id", {{get("/taxii2/api/collections/osint+taxii-iocs", k_bearer)}}, taxii("404 Not Found", k_not_found)},
      {"objects", {{get("/taxii2/api/collections/osint-taxii-iocs/objects", k_bearer)}}, taxii("200 OK", k_pulled)},
      {"objects/", {{get(objects + "?limit=5", k_bearer)}}, taxii("200 OK", k_pulled)},
      {"next of no page", {{get(objects + "?next=x", k_bearer)}}, taxii("400 Bad Request", k_invalid_next)},
      {"next from the start", {{get(objects + "?next=o0", k_bearer)}}, taxii("200 OK", k_pulled)},
      {"next after the end", {{get(objects + "?next=o1", k_bearer)}}, taxii("200 OK", k_empty)},
      {"public objects", {{get("/taxii2/api/collections/corvane-public-iocs/objects/", k_bearer)}}, taxii("200 OK", k_empty)},
      {"unknown objects", {{get("/taxii2/api/collections/nope/objects/", k_bearer)}}, taxii("200 OK", k_empty)},
      {"objects without key", {{get(objects)}}, bare("401 Unauthorized")},
      {"bad limit", {{get(objects + "?limit=-1")}}, refused_query("invalid digit found in string")},
      {"escaped limit", {{get(objects + "?lim%69t=%2B1")}}, refused_query("invalid digit found in string")},
      {"plus limit", {{get(objects + "?limit=1+")}}, refused_query("invalid digit found in string")},
      {"empty limit", {{get(objects + "?limit=")}}, refused_query("cannot parse integer from empty string")},
      {"bare limit", {{get(objects + "?limit")}}, refused_query("cannot parse integer from empty string")},
      {"twice limit", {{get(objects + "?limit=1&limit=2", k_bearer)}}, refused_query("duplicate field `limit`")},
      {"twice next", {{get(objects + "?next=a&next=b", k_bearer)}}, refused_query("duplicate field `next`")},
      {"other keys", {{get(objects + "?&&Limit=x&=1&Next=%zz&limit=0000000000000000001&", k_bearer)}}, taxii("200 OK", k_pulled)},
      {"fragment", {{get(objects + "?limit=x#y")}}, refused_query("invalid digit found in string")},
      {"fragment in path", {{get("/taxii2/api/#x")}}, taxii("200 OK", k_api_root_document)},
      {"query elsewhere", {{get("/taxii2/api/?limit=x")}}, taxii("200 OK", k_api_root_document)},
      {"accept taxii", {{get("/taxii2/api/", "Accept: application/taxii+json;version=2.1\r\n")}}, taxii("200 OK", k_api_root_document)},
      {"accept json", {{get("/taxii2/api/", "Accept: application/json\r\n")}}, taxii("200 OK", k_api_root_document)},
      {"accept html", {{get("/taxii2/api/", "Accept: text/html\r\n")}}, bare("406 Not Acceptable")},
      {"accept taxii 2.0", {{get("/taxii2/api/", "Accept: application/taxii+json;version=2.0\r\n")}}, bare("406 Not Acceptable")},
      {"accept html without key", {{get("/taxii2/", "Accept: text/html\r\n")}}, bare("401 Unauthorized")},
      {"head accept html", {{"HEAD /taxii2/ HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\n" + k_bearer + "\r\n", true}}, bare("406 Not Acceptable")},
      {"head discovery", {{head_discovery, true}},
       "HTTP/1.1 200 OK\r\nContent-Length: 185\r\n"
       "Content-Type: application/taxii+json;version=2.1\r\nKeep-Alive: timeout=5, max=1000\r\n\r\n"},
      {"head without key", {{"HEAD /taxii2/ HTTP/1.1\r\nHost: x\r\n\r\n", true}},
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nKeep-Alive: timeout=5, max=1000\r\n\r\n"},
      {"head unknown path", {{"HEAD /nope HTTP/1.1\r\nHost: x\r\n\r\n", true}},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nKeep-Alive: timeout=5, max=1000\r\n\r\n"},
      {"head bad query", {{"HEAD " + objects + "?limit=x HTTP/1.1\r\nHost: x\r\n\r\n", true}},
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 65\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Keep-Alive: timeout=5, max=1000\r\n\r\n"},
      {"post", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nx=1"}},
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nKeep-Alive: timeout=5, max=1000\r\n\r\n"},
      {"delete objects", {{"DELETE " + objects + " HTTP/1.1\r\nHost: x\r\n\r\n"}}, bare("405 Method Not Allowed")},
      {"options", {{"OPTIONS /taxii2/api/ HTTP/1.1\r\nHost: x\r\n\r\n"}}, bare("405 Method Not Allowed")},
      {"post bad query", {{"POST " + objects + "?limit=x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"}}, bare("405 Method Not Allowed")},
      {"post unknown path", {{"POST /nope HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"}}, bare("404 Not Found")},
      {"expect", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"}, {"abc"}},
       "HTTP/1.1 100 Continue\r\n\r\n" + bare("405 Method Not Allowed")},
      {"no trailing slash", {{get("/taxii2", k_bearer)}}, bare("404 Not Found")},
      {"api no trailing slash", {{get("/taxii2/api", k_bearer)}}, bare("404 Not Found")},
      {"root", {{get("/")}}, bare("404 Not Found")},
      {"asterisk", {{"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"}}, bare("404 Not Found")},
      {"absolute form", {{get("http://127.0.0.1/taxii2/api/")}}, taxii("200 OK", k_api_root_document)},
      {"absolute form under another name", {{get("HTTPS://other.example:1/taxii2/api/collections?x", k_bearer)}}, taxii("200 OK", k_collections)},
      {"absolute form without a path", {{get("http://127.0.0.1")}}, bare("404 Not Found")},
      {"beyond objects", {{get("/taxii2/api/collections/a/objects/b", k_bearer)}}, bare("404 Not Found")},
      {"empty id", {{get("/taxii2/api/collections//", k_bearer)}}, bare("404 Not Found")},
      {"double slash", {{get("//taxii2/api/")}}, bare("404 Not Found")},
      {"keep-alive twice", {{get("/taxii2/api/")}, {get("/taxii2/", k_bearer)}},
       taxii("200 OK", k_api_root_document) + taxii("200 OK", k_discovery)},
      {"connection close", {{get("/taxii2/api/", "Connection: close\r\n")}},
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 146\r\n"
       "Content-Type: application/taxii+json;version=2.1\r\n\r\n" + std::string(k_api_root_document), true},
      {"close on 401", {{get("/taxii2/", "Connection: close\r\n")}}, bare("401 Unauthorized", k_close), true},
      {"close on 405", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"}},
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", true},
      {"http/1.0", {{"GET /taxii2/api/ HTTP/1.0\r\n\r\n"}}, taxii("200 OK", k_api_root_document, k_close), true},
      {"a later minor version read as 1.1", {{"GET /taxii2/api/ HTTP/1.9\r\nHost: x\r\n\r\n"}, {get("/nope")}},
       taxii("200 OK", k_api_root_document) + bare("404 Not Found")},
      {"http/1.0 keep-alive, then without", {{"GET /taxii2/api/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"}, {"GET /nope HTTP/1.0\r\n\r\n"}},
       taxii("200 OK", k_api_root_document) + bare("404 Not Found", k_close), true},
      {"empty lines before the request", {{"\r\n\r\n" + get("/taxii2/api/")}, {"\r\n" + get("/nope")}},
       taxii("200 OK", k_api_root_document) + bare("404 Not Found")},
      {"http/1.0 close", {{"GET /taxii2/api/ HTTP/1.0\r\nConnection: close\r\n\r\n"}}, taxii("200 OK", k_api_root_document, k_close), true},
      {"http/1.0 keep-alive", {{"GET /taxii2/api/ HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"}, {get("/nope")}},
       taxii("200 OK", k_api_root_document) + bare("404 Not Found")},
      {"no host", {{"GET /taxii2/api/ HTTP/1.1\r\n\r\n"}}, bare("400 Bad Request", k_close), true},
      {"white space around the key", {{get("/taxii2/", "Authorization: \t Bearer s3cret \t\r\n")}}, taxii("200 OK", k_discovery)},
      {"first of two keys", {{get("/taxii2/", "authorization: Bearer s3cret\r\nAuthorization: x\r\n")}}, taxii("200 OK", k_discovery)},
      {"longest request line", {{get(long_target)}}, taxii("200 OK", k_api_root_document)},
      {"longest field line", {{get("/taxii2/api/", long_field + "\r\n")}}, taxii("200 OK", k_api_root_document)},
  };
  // clang-format on
  expect_answers(cases);
}

// Blanks and tabs around the value are dropped, but any other byte before, inside or after
// "Bearer" and the key gives a 401. A NUL or a folded line is refused earlier, with a 400 and a
// close.
TEST_F(ServerWire, TheKeyIsTheWholeHeaderValue) {
  // Puts the value raw after "Authorization: ", so leading blanks, tabs and control bytes reach
  // the server unchanged.
  const auto with_key = [](std::string_view value) {
    return get("/taxii2/", "Authorization: " + std::string(value) + "\r\n");
  };
  // clang-format off
  const WireCase cases[] = {
      {"trailing blank", {{with_key("Bearer s3cret ")}}, taxii("200 OK", k_discovery)},
      {"trailing tab", {{with_key("Bearer s3cret\t")}}, taxii("200 OK", k_discovery)},
      {"leading blanks", {{with_key(" \t Bearer s3cret")}}, taxii("200 OK", k_discovery)},
      {"NUL and more", {{with_key(std::string("Bearer s3cret\0junk", 18))}}, bare("400 Bad Request", k_close), true},
      {"blank and more", {{with_key("Bearer s3cret junk")}}, bare("401 Unauthorized")},
      {"a letter more", {{with_key("Bearer s3cretx")}}, bare("401 Unauthorized")},
      {"control byte more", {{with_key("Bearer s3cret\x01")}}, bare("401 Unauthorized")},
      {"prefix", {{with_key("xBearer s3cret")}}, bare("401 Unauthorized")},
      {"two blanks", {{with_key("Bearer  s3cret")}}, bare("401 Unauthorized")},
      {"folded", {{with_key("Bearer\r\n s3cret")}}, bare("400 Bad Request", k_close), true},
  };
  // clang-format on
  expect_answers(cases);
}

// The cases expect %2F to be decoded only after the path is split, so it stays inside the id:
// "a%2Fobjects/" is a collection lookup (404 with body), while adding "/objects/" makes it an
// objects request for an unknown id (200, empty).
TEST_F(ServerWire, AnEncodedSlashStaysInsideTheId) {
  // The prefix under which each case appends an id.
  const std::string collections = "/taxii2/api/collections/";
  // clang-format off
  const WireCase cases[] = {
      {"objects word in the id", {{get(collections + "a%2Fobjects/", k_bearer)}}, taxii("404 Not Found", k_not_found)},
      {"climbing id", {{get(collections + "..%2F..%2Fetc%2Fpasswd/", k_bearer)}}, taxii("404 Not Found", k_not_found)},
      {"climbing id's objects", {{get(collections + "..%2F..%2Fetc%2Fpasswd/objects/", k_bearer)}}, taxii("200 OK", k_empty)},
      {"known id and more", {{get(collections + "osint-taxii-iocs%2Fobjects", k_bearer)}}, taxii("404 Not Found", k_not_found)},
      {"known id's objects", {{get(collections + "osint-taxii-iocs%2Fobjects/objects", k_bearer)}}, taxii("200 OK", k_empty)},
  };
  // clang-format on
  expect_answers(cases);
}

// Every case expects a bare 400 and a close, except the one-byte-too-long request line, which gets
// a 414. Method names are case-sensitive, so lowercase get is refused. In the last case each field
// line is 8003 bytes, under the line limit, yet nine of them together are too large for a head.
TEST_F(ServerWire, AMalformedRequestIsRefusedAndTheConnectionCloses) {
  // Bodiless and closing, as every case but the 414 expects.
  const std::string refused = bare("400 Bad Request", k_close);
  // clang-format off
  const WireCase cases[] = {
      {"no request line", {{"NONSENSE\r\n\r\n"}}, refused, true},
      {"HTTP/2.0", {{"GET /taxii2/api/ HTTP/2.0\r\n\r\n"}}, refused, true},
      {"unknown method", {{"get /taxii2/api/ HTTP/1.1\r\n\r\n"}}, refused, true},
      {"two blanks in the request line", {{"GET  /taxii2/api/ HTTP/1.1\r\n\r\n"}}, refused, true},
      {"field without a colon", {{get("/taxii2/api/", "Foo\r\n")}}, refused, true},
      {"NUL in another field", {{get("/taxii2/api/", std::string("X: a\0b\r\n", 8))}}, refused, true},
      {"bare line feeds", {{"GET /taxii2/api/ HTTP/1.1\n\n"}}, refused, true},
      {"unreadable length", {{get("/taxii2/api/", "Content-Length: abc\r\n")}}, refused, true},
      {"two lengths", {{get("/taxii2/api/", "Content-Length: 1\r\nContent-Length: 2\r\n") + "ab"}}, refused, true},
      {"bad chunk", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}}, refused, true},
      {"chunk extension beyond a head's size", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;" + std::string(70000, 'x')}}, refused, true},
      {"trailers beyond a head's size", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + [] { std::string many; for (int i = 0; i < 70; ++i) { many += "X: " + std::string(1000, 'a') + "\r\n"; } return many; }()}}, refused, true},
      {"a byte outside ASCII in the target", {{get("/taxii2/api/\xFF")}}, refused, true},
      {"request line too long", {{get("/taxii2/api/?" + std::string(8191 - 26, 'a'))}}, bare("414 URI Too Long", k_close), true},
      {"field line too long", {{get("/taxii2/api/", "X: " + std::string(8191 - 3, 'a') + "\r\n")}}, refused, true},
      {"head too large", {{get("/taxii2/api/", [] { std::string many; for (int i = 0; i < 9; ++i) { many += "X: " + std::string(8000, 'a') + "\r\n"; } return many; }())}}, refused, true},
  };
  // clang-format on
  expect_answers(cases);
}

// A body the server cannot frame as every proxy before it would is refused, and nothing after it
// is read as a request of its own.
TEST_F(ServerWire, ABodyOfUncertainLengthIsRefusedAndNothingAfterItIsAnswered) {
  // Each case puts a full keyed discovery request after or inside a body whose framing is in
  // doubt. If it were ever answered, a 200 discovery would show up in the received bytes. Chunked
  // as the last coding is accepted: in "gzip then chunked" the body ends at "0\r\n\r\n" and the
  // request after it is answered in turn. HTTP/1.0 with a coding gets a 405 and a close despite
  // keep-alive.
  const std::string refused = bare("400 Bad Request", k_close);
  // Carries the key, so answering it would give a 200, not a 401 that could hide it.
  const std::string smuggled = get("/taxii2/", k_bearer);
  // The fields must each end in CRLF; the blank line is added here, then the body is appended raw.
  const auto post = [&](std::string_view fields, std::string_view body) {
    return "POST /taxii2/ HTTP/1.1\r\nHost: x\r\n" + std::string(fields) + "\r\n" + std::string(body);
  };
  // This length covers exactly the bytes of smuggled, so if it framed the body, the body would be
  // that whole request.
  const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  // clang-format off
  const WireCase cases[] = {
      {"identity beside a length", {{post("Transfer-Encoding: identity\r\n" + length, smuggled)}}, refused, true},
      {"length beside identity", {{post(length + "Transfer-Encoding: identity\r\n", smuggled)}}, refused, true},
      {"chunked, identity", {{post("Transfer-Encoding: chunked, identity\r\n" + length, smuggled)}}, refused, true},
      {"an unknown coding", {{post("Transfer-Encoding: x-unknown\r\n" + length, smuggled)}}, refused, true},
      {"chunked twice", {{post("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + smuggled)}}, refused, true},
      {"chunked then gzip lines", {{post("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "0\r\n\r\n" + smuggled)}}, refused, true},
      {"no coding", {{post("Transfer-Encoding: \r\n", smuggled)}}, refused, true},
      {"two hosts", {{"GET /taxii2/api/ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"}}, refused, true},
      {"no host name", {{"GET /taxii2/api/ HTTP/1.1\r\nHost: a/b\r\n\r\n"}}, refused, true},
      {"two ports", {{"GET /taxii2/api/ HTTP/1.1\r\nHost: a:1:2\r\n\r\n" + smuggled}}, refused, true},
      {"authority form", {{"GET 127.0.0.1:80 HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled}}, refused, true},
      {"absolute form with a user", {{"GET http://u@x/taxii2/api/ HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled}}, refused, true},
      {"absolute form of another scheme", {{"GET ftp://x/taxii2/api/ HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled}}, refused, true},
      {"gzip then chunked", {{post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled)}, {""}},
       bare("405 Method Not Allowed") + taxii("200 OK", k_discovery)},
      {"HTTP/1.0 with a coding", {{"POST /taxii2/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n0\r\n\r\n" + smuggled}},
       bare("405 Method Not Allowed", k_close), true},
  };
  // clang-format on
  expect_answers(cases);
}

// The requests of each case go out in one send, and an empty exchange reads the next answer. A
// body of 2000000 bytes is not read: the answer is a 405 and a close. With Expect set, no 100
// Continue comes before it. Range and a 100-continue on HTTP/1.0 are ignored.
TEST_F(ServerWire, EveryRequestOfAConnectionIsAnsweredInTurn) {
  // clang-format off
  const WireCase cases[] = {
      {"pipelined", {{get("/taxii2/api/") + get("/nope")}, {""}}, taxii("200 OK", k_api_root_document) + bare("404 Not Found")},
      {"after a chunked body",
       {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + get("/taxii2/api/")}, {""}},
       bare("405 Method Not Allowed") + taxii("200 OK", k_api_root_document)},
      {"after a body on GET", {{get("/taxii2/api/", "Content-Length: 5\r\n") + "hello" + get("/nope")}, {""}},
       taxii("200 OK", k_api_root_document) + bare("404 Not Found")},
      {"expectation of HTTP/1.0 ignored", {{"POST /taxii2/ HTTP/1.0\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: keep-alive\r\n\r\nabc" + get("/nope")}, {""}},
       bare("405 Method Not Allowed") + bare("404 Not Found")},
      {"chunk extensions and trailers", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;a=b;c=\"d e\"\r\nabc\r\n0;z\r\nX: 1\r\n\r\n" + get("/nope")}, {""}},
       bare("405 Method Not Allowed") + bare("404 Not Found")},
      {"expect in capitals", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-Continue\r\n\r\n"}, {"abc"}},
       "HTTP/1.1 100 Continue\r\n\r\n" + bare("405 Method Not Allowed")},
      {"range ignored", {{get("/taxii2/api/", "Range: bytes=0-10\r\n")}}, taxii("200 OK", k_api_root_document)},
      {"close in capitals", {{get("/taxii2/api/", "Connection: Close\r\n")}}, taxii("200 OK", k_api_root_document, k_close), true},
      {"close among tokens", {{get("/taxii2/api/", "Connection: keep-alive, close\r\n")}}, taxii("200 OK", k_api_root_document, k_close), true},
      {"HTTP/1.0 keep-alive in lower case", {{"GET /taxii2/api/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"}, {get("/nope")}},
       taxii("200 OK", k_api_root_document) + bare("404 Not Found")},
      {"body too large to read", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n"}}, bare("405 Method Not Allowed", k_close), true},
      {"body too large, not asked for", {{"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\nExpect: 100-continue\r\n\r\n"}},
       bare("405 Method Not Allowed", k_close), true},
  };
  // clang-format on
  expect_answers(cases);
}

// The Keep-Alive header advertises max=1000, so the first 999 answers carry it and the thousandth
// carries Connection: close instead, after which the server must close.
TEST_F(ServerWire, AConnectionServesAThousandRequests) {
  test::RawClient client(port_);
  // Each request waits for its answer before the next is sent, so the count is of requests
  // answered one by one on one connection.
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_TRUE(client.send(get("/taxii2/api/")));
    const auto answer = client.read_answer(false);
    ASSERT_TRUE(answer) << i;
    // ASSERT_EQ stops at the first wrong answer and reports its index i.
    ASSERT_EQ(*answer, taxii("200 OK", k_api_root_document, i < 1000 ? k_keep_alive : k_close)) << i;
  }
  EXPECT_TRUE(client.closed_within(2s));
}

} // namespace
} // namespace cti::taxii
