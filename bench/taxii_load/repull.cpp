// A client paging a pulled collection while `taxii-ingest` pulls it again into the served file:
// starts `corvane-ti taxii-serve` over a source database of OBJECTS indicators and over the
// served one, pulls the source's OSINT collection into the served file, then pages the served
// file's OSINT collection LIMIT objects at a time, following `next`; after each of the first
// PULLS pages, ADDED new objects come to the source, every object there changes, and the pull
// runs again. Tells the objects the client got, the distinct ids among them, the ids served at
// the end and how many came more than once.
//   bench/taxii_repull_run.sh   (or: taxii_repull PROGRAM [OBJECTS [LIMIT [PULLS [ADDED]]]])
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "served_process.hpp"

namespace {

namespace fs = std::filesystem;

// Adds the indicators [from, to) to the source and changes every one stored before.
bool add_objects(const std::string& path, long from, long to) {
  auto db = cti::db::Db::open(path);
  if (!db || !cti::db::init_stix_objects(*db)) {
    return false;
  }
  const auto changed =
      db->execute("UPDATE stix_objects SET raw = json_set(raw, '$.modified', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  const auto added = db->execute(R"sql(
    WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2)
    INSERT INTO stix_objects
      SELECT printf('indicator--%06d', i), 'indicator',
             json_object('type', 'indicator', 'spec_version', '2.1', 'id', printf('indicator--%06d', i),
                         'created', '2024-05-01T10:20:30.000Z', 'modified', '2024-05-01T10:20:30.000Z',
                         'pattern_type', 'stix', 'valid_from', '2024-05-01T10:20:30Z',
                         'pattern', printf('[ipv4-addr:value = ''10.%d.%d.%d'']', i / 65536, i / 256 % 256, i % 256))
      FROM n)sql",
                                 from, to);
  return changed.has_value() && added.has_value();
}

// `program taxii-ingest` of the OSINT collection of the server on `port` into `db`; its exit code.
int pull(const std::string& program, int port, const std::string& db) {
  const std::string server = "http://127.0.0.1:" + std::to_string(port) + "/taxii2/";
  std::vector<std::string> args{program, "taxii-ingest", "--server",         server,      "--api-root",
                                "api/",  "--collection", "OSINT TAXII IOCs", "--db-path", db};
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [OBJECTS [LIMIT [PULLS [ADDED]]]]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const auto number = [&](int at, long otherwise) { return argc > at ? std::stol(argv[at]) : otherwise; };
  const long objects = number(2, 12000);
  const long limit = number(3, 1000);
  const long pulls = number(4, 5);
  const long added = number(5, 100);

  std::string pattern = (fs::temp_directory_path() / "cti-taxii-repull-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  fs::create_directories(dir / "source");
  fs::create_directories(dir / "served");
  const std::string source_db = (dir / "source" / "source.db").string();
  const std::string served_db = (dir / "served" / "served.db").string();
  if (!add_objects(source_db, 1, objects + 1)) {
    std::fprintf(stderr, "seeding %s failed\n", source_db.c_str());
    return 1;
  }
  const auto source = taxii_load::start_server(program, dir / "source", source_db);
  const auto served = taxii_load::start_server(program, dir / "served", served_db);
  const int source_port = source ? taxii_load::wait_until_serving(*source).value_or(0) : 0;
  const int served_port = served ? taxii_load::wait_until_serving(*served).value_or(0) : 0;
  int result = 1;
  if (source_port == 0 || served_port == 0) {
    std::fprintf(stderr, "the servers did not answer\n");
  } else if (pull(program, source_port, served_db) != 0) {
    std::fprintf(stderr, "the first pull failed\n");
  } else {
    httplib::Client client("127.0.0.1", served_port);
    std::map<std::string, int> seen;
    std::size_t got = 0;
    long pages = 0;
    long pulled_again = 0;
    long next_new = objects + 1;
    std::string next;
    for (bool more = true; more && pages < 1000; ++pages) {
      const auto answer =
          client.Get("/taxii2/api/collections/osint-taxii-iocs/objects/?limit=" + std::to_string(limit) +
                     (next.empty() ? "" : "&next=" + next));
      if (!answer || answer->status != 200) {
        std::fprintf(stderr, "page %ld failed\n", pages + 1);
        break;
      }
      const auto document = nlohmann::json::parse(answer->body);
      for (const auto& object : document.at("objects")) {
        ++seen[object.at("id").get<std::string>()];
        ++got;
      }
      more = document.at("more");
      next = more ? document.at("next").get<std::string>() : "";
      if (pulled_again < pulls) {
        if (!add_objects(source_db, next_new, next_new + added) || pull(program, source_port, served_db) != 0) {
          std::fprintf(stderr, "pulling again failed\n");
          break;
        }
        next_new += added;
        ++pulled_again;
      }
    }
    std::size_t twice = 0;
    for (const auto& [id, times] : seen) {
      twice += times > 1 ? 1 : 0;
    }
    auto db = cti::db::Db::open(served_db).value();
    const auto stored =
        db.query_row("SELECT count(*) FROM stix_objects", [](cti::db::Stmt& row) { return row.get_int(0); });
    std::printf("%s: %ld objects pulled, then %ld pulled again with %ld new each, %ld a page\n", program.c_str(),
                objects, pulled_again, added, limit);
    std::printf("the paging client got %zu objects for %zu ids in %ld pages; %zu ids came more than once; the "
                "served file holds %lld ids\n",
                got, seen.size(), pages, twice, static_cast<long long>(stored.value_or(-1)));
    result = twice == 0 && static_cast<long long>(seen.size()) == stored.value_or(-1) ? 0 : 1;
  }
  for (const auto& server : {source, served}) {
    if (server) {
      taxii_load::stop_server(*server);
    }
  }
  fs::remove_all(dir);
  return result;
}
