#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "env/env.hpp"
#include "net/http_client.hpp"
#include "quick_waits.hpp"
#include "raw_client.hpp"
#include "sandbox.hpp"
#include "silent_server.hpp"
#include "util/handle.hpp"

namespace cti::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* k_media_type = "application/taxii+json;version=2.1";

// A loopback TCP port that this object's listening socket holds for as long as it lives, so no
// other socket can take it while a test uses the number. The socket binds to any free port and
// the number is read back from it.
class TakenPort {
public:
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (fd_ && ::bind(fd_.get(), raw, size) == 0 && ::listen(fd_.get(), 4) == 0 &&
        ::getsockname(fd_.get(), raw, &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  int port() const { return port_; }

private:
  Fd fd_;
  int port_ = 0;
};

// Whether this machine has an IPv6 loopback to listen on.
bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return bound;
}

// Enriched indicators of every served kind, and some that are not served.
constexpr const char* k_enriched = R"sql(
  INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');
  INSERT INTO iocs (item_id, type, value, first_seen_at) VALUES
    (1, 'ip', '203.0.113.7', '2024-03-05T10:20:30+02:00'), (1, 'domain', 'evil.example', '2024-03-05 10:20:30'),
    (1, 'url', 'http://evil.example/it''s', NULL), (1, 'sha256', 'e3b0c442', NULL), (1, 'ip', '198.51.100.1', NULL);
  INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, enriched_at) VALUES
    ('203.0.113.7', 'ip', 5, '2024-06-01 00:00:00'), ('evil.example', 'domain', 3, NULL),
    ('http://evil.example/it''s', 'url', 12, NULL), ('e3b0c442', 'sha256', 21, NULL), ('198.51.100.1', 'ip', 2, NULL);
)sql";

class Taxii : public ::testing::Test {
protected:
  static void seed(const std::filesystem::path& file, const std::string& sql) {
    auto db = db::Db::open(file.string()).value();
    ASSERT_TRUE(db::init_schema(db));
    ASSERT_TRUE(db.exec(sql));
  }

  // Starts taxii-serve with `args` on `bind`, port 0 for one the system picks, and reads back
  // the port it listens on.
  std::unique_ptr<Background> serve(std::vector<std::string> args, const std::string& bind, int& port,
                                    const std::string& log_name) {
    args.insert(args.begin(), {"taxii-serve", "--bind", bind});
    auto running = box_.start(args, {}, box_.dir(), box_.dir() / log_name);
    const auto listening = running->wait_for_listening_port(20s);
    EXPECT_TRUE(listening) << "taxii-serve does not listen: " << read_text(box_.dir() / log_name);
    port = listening.value_or(0);
    return running;
  }

  static const net::HttpClient& http() {
    static const net::HttpClient client = net::HttpClient::create({}).value();
    return client;
  }

  // A GET as a standard TAXII client sends it.
  static nlohmann::json taxii_get(const std::string& url, const std::string& key) {
    const auto answer = http().get(url, {{"Accept", k_media_type}, {"Authorization", "Bearer " + key}});
    EXPECT_TRUE(answer) << url;
    if (!answer) {
      return nullptr;
    }
    EXPECT_EQ(answer->status, 200) << url;
    EXPECT_EQ(answer->header("content-type"), k_media_type) << url;
    return nlohmann::json::parse(answer->body, nullptr, false);
  }

  Sandbox box_;
};

TEST_F(Taxii, ServedIndicatorsPullIntoAnotherDatabaseAndAreServedAgain) {
  const auto a = box_.dir() / "a.db";
  const auto b = box_.dir() / "b.db";
  seed(a, k_enriched);
  int port_a = 0;
  // --db-path is served, not CORVANE_TI_DB.
  const auto server_a = serve({"--db-path", a.string(), "--api-key", "K"}, "127.0.0.1:0", port_a, "a.log");
  const std::string base = "http://127.0.0.1:" + std::to_string(port_a);
  // The address as given, before the system picked the port.
  EXPECT_NE(read_text(box_.dir() / "a.log").find("\nCorvane TAXII listening on http://127.0.0.1:0\n"),
            std::string::npos);

  // What a standard client reads, with and without the trailing "/". The documents name the
  // server by the address it was given.
  const auto discovery = taxii_get(base + "/taxii2/", "K");
  EXPECT_EQ(discovery.at("title"), "Corvane TAXII Discovery");
  EXPECT_EQ(discovery.at("api_roots").at(0), "http://127.0.0.1:0/taxii2/api/");
  const std::string root = base + "/taxii2/api/";
  const auto api_root = taxii_get(root, "K");
  EXPECT_FALSE(api_root.at("versions").empty());
  EXPECT_EQ(api_root.at("max_content_length"), 10000000);
  for (const std::string& list_url : {root + "collections", root + "collections/"}) {
    const auto list = taxii_get(list_url, "K");
    ASSERT_EQ(list.at("collections").size(), 2U);
    for (const auto& collection : list.at("collections")) {
      for (const char* member : {"id", "title", "can_read", "can_write", "media_types"}) {
        EXPECT_TRUE(collection.contains(member)) << member;
      }
      const std::string id = collection.at("id");
      EXPECT_EQ(taxii_get(root + "collections/" + id + "/", "K"), collection);
      EXPECT_EQ(taxii_get(root + "collections/" + id, "K"), collection);
      const auto envelope = taxii_get(root + "collections/" + id + "/objects/", "K");
      EXPECT_TRUE(envelope.at("objects").is_array());
      EXPECT_EQ(envelope.at("more"), false);
    }
  }
  const auto served = taxii_get(root + "collections/corvane-public-iocs/objects", "K").at("objects");
  ASSERT_EQ(served.size(), 4U) << served.dump();

  const RunResult pull = box_.run({"taxii-ingest", "--server", base + "/taxii2/", "--api-root", "api/", "--collection",
                                   "Corvane Curated IOCs", "--db-path", b.string(), "--api-key", "K"},
                                  {{"CORVANE_TI_DB", (box_.dir() / "other.db").string()}});
  ASSERT_EQ(pull.exit_code, 0) << pull.err;
  EXPECT_EQ(pull.out, "[taxii] connected to " + base +
                          "/taxii2/\n[taxii] using collection: corvane-public-iocs\n"
                          "[taxii] pulled 4 objects\n[taxii] stored into " +
                          b.string() + "\n");
  // Each served indicator, stored whole as compact JSON with its keys in order.
  auto db = db::Db::open(b.string()).value();
  auto rows = db.prepare("SELECT id, type, raw FROM stix_objects").value();
  std::size_t count = 0;
  while (rows.step().value()) {
    ++count;
    const std::string raw = rows.get_text(2).value();
    const auto object = nlohmann::json::parse(raw);
    EXPECT_EQ(object.dump(), raw);
    EXPECT_EQ(rows.get_text(0).value(), object.at("id"));
    EXPECT_EQ(rows.get_text(1).value(), "indicator");
    const auto original =
        std::find_if(served.begin(), served.end(), [&](const auto& s) { return s.at("id") == object.at("id"); });
    ASSERT_NE(original, served.end()) << raw;
    EXPECT_EQ(object.at("pattern"), original->at("pattern"));
  }
  EXPECT_EQ(count, 4U);

  // A second server over B hands the same indicators out again as pulled ones.
  int port_b = 0;
  const auto server_b = serve({"--db-path", b.string()}, "127.0.0.1:0", port_b, "b.log");
  const auto again =
      taxii_get("http://127.0.0.1:" + std::to_string(port_b) + "/taxii2/api/collections/osint-taxii-iocs/objects/",
                "ignored")
          .at("objects");
  ASSERT_EQ(again.size(), 4U);
  for (const auto& indicator : again) {
    const auto original =
        std::find_if(served.begin(), served.end(), [&](const auto& s) { return s.at("id") == indicator.at("id"); });
    ASSERT_NE(original, served.end()) << indicator.dump();
    EXPECT_EQ(indicator.at("pattern"), original->at("pattern"));
  }
}

// A collection many pages long, pulled by taxii-ingest from taxii-serve with the pull's own
// defaults: every object comes once, whole.
TEST_F(Taxii, APullOfTwelveThousandObjectsComesWhole) {
  const auto a = box_.dir() / "a.db";
  const auto b = box_.dir() / "b.db";
  {
    auto db = db::Db::open(a.string()).value();
    ASSERT_TRUE(db::init_schema(db));
    ASSERT_TRUE(db::init_stix_objects(db));
    ASSERT_TRUE(db.exec(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)
      INSERT INTO stix_objects (id, type, raw)
      SELECT printf('indicator--%05d', i), 'indicator',
             json_object('type', 'indicator', 'id', printf('indicator--%05d', i), 'pattern_type', 'stix',
                         'pattern', printf('[ipv4-addr:value = ''10.0.%d.%d'']', i / 256, i % 256))
      FROM n)sql"));
  }
  int port = 0;
  const auto server = serve({"--db-path", a.string()}, "127.0.0.1:0", port, "a.log");
  const RunResult pull = box_.run({"taxii-ingest", "--server", "http://127.0.0.1:" + std::to_string(port) + "/taxii2/",
                                   "--collection", "OSINT TAXII IOCs", "--db-path", b.string()});
  ASSERT_EQ(pull.exit_code, 0) << pull.err;
  EXPECT_NE(pull.out.find("[taxii] pulled 12000 objects\n"), std::string::npos) << pull.out;
  auto db = db::Db::open(b.string()).value();
  auto rows = db.prepare("SELECT count(*), count(DISTINCT id), min(id), max(id), "
                         "sum(raw = json(raw) AND json_extract(raw, '$.id') = id) FROM stix_objects")
                  .value();
  ASSERT_TRUE(rows.step().value());
  EXPECT_EQ(rows.get_int(0).value(), 12000);
  EXPECT_EQ(rows.get_int(1).value(), 12000);
  EXPECT_EQ(rows.get_text(2).value(), "indicator--00001");
  EXPECT_EQ(rows.get_text(3).value(), "indicator--12000");
  EXPECT_EQ(rows.get_int(4).value(), 12000);
}

// A client paging the pulled collection while taxii-ingest pulls it again into the served file,
// with objects changed and added at the source each time: every object comes once, and one
// changed before the client comes to it comes as it is now. The source's address is given
// without its last "/", as people type it.
TEST_F(Taxii, PagingThroughAPullAgainGivesEachObjectOnce) {
  const auto source = box_.dir() / "source.db";
  const auto served = box_.dir() / "served.db";
  // Adds the objects [from, to) and changes those after the first `client_got`.
  const auto add = [&](int from, int to, int client_got) {
    auto db = db::Db::open(source.string()).value();
    ASSERT_TRUE(db::init_stix_objects(db));
    ASSERT_TRUE(db.execute("UPDATE stix_objects SET raw = json_set(raw, '$.v', json_extract(raw, '$.v') + 1) "
                           "WHERE CAST(substr(id, 12) AS INTEGER) > ?1",
                           client_got));
    ASSERT_TRUE(db.execute("WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
                           "INSERT INTO stix_objects SELECT 'indicator--' || i, 'indicator', "
                           "json_object('id', 'indicator--' || i, 'type', 'indicator', 'v', 1) FROM n",
                           from, to - 1));
  };
  add(1, 21, 20);
  int source_port = 0;
  int served_port = 0;
  const auto source_server = serve({"--db-path", source.string()}, "127.0.0.1:0", source_port, "source.log");
  const auto served_server = serve({"--db-path", served.string()}, "127.0.0.1:0", served_port, "served.log");
  const auto pull_again = [&] {
    const RunResult pull =
        box_.run({"taxii-ingest", "--server", "http://127.0.0.1:" + std::to_string(source_port) + "/taxii2",
                  "--api-root", "api", "--collection", "OSINT TAXII IOCs", "--db-path", served.string()});
    ASSERT_EQ(pull.exit_code, 0) << pull.err;
  };
  pull_again();
  std::map<std::string, int> seen;
  std::map<std::string, int> version;
  std::string next;
  int pages = 0;
  for (bool more = true; more && pages < 20; ++pages) {
    const auto page = taxii_get("http://127.0.0.1:" + std::to_string(served_port) +
                                    "/taxii2/api/collections/osint-taxii-iocs/objects/?limit=6" +
                                    (next.empty() ? "" : "&next=" + next),
                                "");
    for (const auto& object : page.at("objects")) {
      ++seen[object.at("id").get<std::string>()];
      version[object.at("id").get<std::string>()] = object.at("v").get<int>();
    }
    more = page.at("more");
    next = more ? page.at("next").get<std::string>() : "";
    if (pages < 3) {
      add(21 + 2 * pages, 23 + 2 * pages, 6 * (pages + 1));
      pull_again();
    }
  }
  EXPECT_EQ(seen.size(), 26U);
  for (const auto& [id, times] : seen) {
    EXPECT_EQ(times, 1) << id;
  }
  // As each was when the client came to it: 7 to 12 changed once before, 19 and 20 three times.
  EXPECT_EQ(version["indicator--1"], 1);
  EXPECT_EQ(version["indicator--12"], 2);
  EXPECT_EQ(version["indicator--20"], 4);
  EXPECT_EQ(version["indicator--25"], 1);
}

TEST_F(Taxii, StartUpRefusesWhatCannotBeServed) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const Case cases[] = {
      {{"taxii-serve", "--bind", "127.0.0.1:1"}, {}, "Error: CORVANE_TI_DB not set and no --db-path given"},
      {{"taxii-serve", "--bind", "127.0.0.1:1"},
       {{"CORVANE_TI_DB", ""}},
       "Error: CORVANE_TI_DB not set and no --db-path given"},
      {{"taxii-serve", "--db-path", "x.db", "--api-key", ""},
       {},
       "Error: empty TAXII API key: give a non-empty --api-key"},
      {{"taxii-serve", "--db-path", "x.db"}, {{"CORVANE_TAXII_API_KEY", ""}}, "Error: empty TAXII API key"},
      {{"taxii-serve", "--db-path", "x.db", "--bind", "localhost:8080"}, {}, "Error: invalid --bind"},
  };
  for (const Case& c : cases) {
    const RunResult run = box_.run(c.args, c.env);
    EXPECT_EQ(run.exit_code, 1) << c.error;
    EXPECT_EQ(run.out, "") << c.error;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

TEST_F(Taxii, ATakenPortFailsWithoutSayingItListens) {
  TakenPort taken;
  const std::string bind = "127.0.0.1:" + std::to_string(taken.port());
  const RunResult run = box_.run({"taxii-serve", "--db-path", "x.db", "--bind", bind});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Error: cannot listen on " + bind + ": Address already in use"), std::string::npos) << run.err;
}

TEST_F(Taxii, APortOpenToSharingIsNotJoined) {
  // A listener that would let any other socket asking for it share its port.
  Fd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ASSERT_EQ(::setsockopt(first.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
  ASSERT_EQ(::setsockopt(first.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  ASSERT_EQ(::bind(first.get(), raw, size), 0);
  ASSERT_EQ(::listen(first.get(), 16), 0);
  ASSERT_EQ(::getsockname(first.get(), raw, &size), 0);
  const std::string bind = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const auto second =
      box_.start({"taxii-serve", "--db-path", "x.db", "--bind", bind}, {}, box_.dir(), box_.dir() / "second.log");
  EXPECT_EQ(second->wait_exit(20s), 1);
  const std::string log = read_text(box_.dir() / "second.log");
  EXPECT_EQ(log.find("Corvane TAXII listening"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("Error: cannot listen on " + bind + ": Address already in use\n")) << log;
  // Every new connection still reaches the first listener.
  for (int i = 0; i < 5; ++i) {
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), raw, size), 0) << i;
    Fd accepted(::accept4(first.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(accepted) << i;
  }
}

TEST_F(Taxii, ListensOnIpv6) {
  if (!has_ipv6_loopback()) {
    // Under CI every test runs: a machine without an IPv6 loopback fails it rather than skip.
    if (env::non_empty("CI")) {
      FAIL() << "no IPv6 loopback, and CI is set: this test cannot run";
    }
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  int port = 0;
  const std::string bind = "[0:0::1]:0";
  const auto running = serve({"--db-path", "x.db"}, bind, port, "v6.log");
  const auto answer = http().get("http://[::1]:" + std::to_string(port) + "/taxii2/");
  ASSERT_TRUE(answer) << read_text(box_.dir() / "v6.log");
  EXPECT_EQ(nlohmann::json::parse(answer->body).at("default"), "http://" + bind + "/taxii2/api/");
  EXPECT_NE(read_text(box_.dir() / "v6.log").find("\nCorvane TAXII listening on http://[::1]:0\n"), std::string::npos);
}

TEST_F(Taxii, SigtermLetsTheDownloadUnderWayFinish) {
  // A page of about 2.2 MB, far more than the sockets' buffers hold.
  const auto db = box_.dir() / "big.db";
  seed(db, R"sql(
    CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO stix_objects
      SELECT 'indicator--' || i, 'indicator',
             '{"id":"indicator--' || i || '","pattern":"' || replace(hex(zeroblob(1100)), '0', 'x') || '"}'
      FROM n;
  )sql");
  int port = 0;
  const auto running = serve({"--db-path", db.string()}, "127.0.0.1:0", port, "serve.log");
  RawClient downloading(port, 32 * 1024);
  ASSERT_TRUE(downloading.send("GET /taxii2/api/collections/osint-taxii-iocs/objects/ HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(downloading.readable_within(20s));

  ASSERT_EQ(::kill(running->pid(), SIGTERM), 0);
  // New connections are refused from then on.
  bool refused = false;
  for (const auto give_up = Clock::now() + 10s; !refused && Clock::now() < give_up;) {
    refused = !RawClient(port).connected();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  const auto page = downloading.read_answer(false, 20s);
  ASSERT_TRUE(page);
  EXPECT_GT(page->size(), 2'000'000U);
  EXPECT_TRUE(page->ends_with(R"(}],"more":false})"));
  // Once its last client has gone, the server ends.
  EXPECT_TRUE(downloading.ended_by_client_within(10s));
  EXPECT_EQ(running->wait_exit(20s), 0) << read_text(box_.dir() / "serve.log");
}

TEST_F(Taxii, APullFromAServerThatNeverAnswersEnds) {
  SilentServer silent;
  const Sandbox quick(quick_console());
  const auto start = Clock::now();
  const RunResult run = quick.run({"taxii-ingest", "--server", silent.url("/taxii2/"), "--db-path", "b.db"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Error: error sending request for url (" + silent.url("/taxii2/") + ")"), std::string::npos)
      << run.err;
  // The answer is waited for as long as a server may take to begin one, not the stall time.
  EXPECT_GE(Clock::now() - start, quick::taxii_first_byte);
  EXPECT_FALSE(std::filesystem::exists(quick.dir() / "b.db"));
}

} // namespace
} // namespace cti::test
