// A disk that is full, or fills up during a command: what was there stays, nothing is half-stored,
// and the command ends 1 saying why.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <date/date.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "pdf_document.hpp"
#include "sandbox.hpp"
#include "small_disk.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t k_kib = 1024;
constexpr std::uint64_t k_mib = 1024 * k_kib;

constexpr std::array<const char*, 9> k_reference_tables = {
    "ref_actors",  "ref_actor_aliases", "ref_techniques", "ref_actor_techniques", "ref_actor_technique_procedures",
    "ref_malware", "ref_actor_malware", "ref_sectors",    "ref_actor_sectors"};

std::int64_t rows_of(const fs::path& db_path, const std::string& sql) {
  auto db = db::Db::open(db_path.string());
  return db->query_row(sql, [](db::Stmt& s) { return s.get_int(0); }).value_or(-1);
}

std::map<std::string, std::int64_t> reference_counts(const fs::path& db_path) {
  std::map<std::string, std::int64_t> counts;
  for (const char* table : k_reference_tables) {
    counts[table] = rows_of(db_path, std::string("SELECT count(*) FROM ") + table);
  }
  return counts;
}

// The files in `dir` whose names begin with `prefix`.
std::vector<std::string> files_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

class FullDisk : public ::testing::Test {
protected:
  // Each kind of small disk this machine gives, in turn.
  template <class Body> void for_each_disk(std::uint64_t capacity, const Body& body) {
    for (const SmallDisk::Kind kind : SmallDisk::available()) {
      SmallDisk disk(kind, capacity);
      SCOPED_TRACE(disk.name());
      body(disk);
    }
  }

  // A store on `disk`, set up by a first start while the disk had room.
  static std::map<std::string, std::string> store_on(const SmallDisk& disk) {
    return {{"CORVANE_TI_DB", (disk.dir() / "ti.db").string()}};
  }
};

TEST_F(FullDisk, AFirstStartThatCannotStoreThePacksEndsAndLeavesEachReferenceTableEmptyOrWhole) {
  Sandbox box({.with_config = true, .with_reference = true});
  ASSERT_EQ(box.run({"stats"}).exit_code, 0);
  const auto whole = reference_counts(box.db_path());
  for_each_disk(2 * k_mib, [&](SmallDisk& disk) {
    const RunResult run = disk.run(box, {"stats"}, store_on(disk));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "Error: reference packs not stored\n")) << run.err;
    EXPECT_EQ(occurrences(run.err, (disk.dir() / "ti.db").string()), 1u) << run.err;
    for (const auto& [table, rows] : reference_counts(disk.dir() / "ti.db")) {
      EXPECT_TRUE(rows == 0 || rows == whole.at(table)) << table << " holds " << rows;
    }
  });
}

TEST_F(FullDisk, AnExportKeepsTheEarlierFileAndNamesTheOneItCouldNotWrite) {
  Sandbox box;
  ASSERT_EQ(box.run({"stats"}).exit_code, 0);
  {
    auto db = db::Db::open(box.db_path().string());
    ASSERT_TRUE(db->exec("INSERT INTO items(source, source_url, item_url, first_seen_at) VALUES "
                         "('s', 'https://s/', 'https://s/1', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                         "INSERT INTO iocs(item_id, type, value) SELECT 1, 'md5', printf('%032x', i) FROM n"));
  }
  for_each_disk(4 * k_mib, [&](SmallDisk& disk) {
    const fs::path out = disk.dir() / "iocs.csv";
    ASSERT_EQ(box.run({"export-iocs", "--out", out.string(), "--limit", "1000"}).exit_code, 0);
    const std::string earlier = read_text(out);
    ASSERT_GT(earlier.size(), 40 * k_kib);

    disk.leave_room(64 * k_kib); // the whole export takes some 130 KiB
    const RunResult run = disk.run(box, {"export-iocs", "--out", out.string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "Error: writing " + out.string() + " failed\n")) << run.err;
    EXPECT_FALSE(contains(run.err, box.db_path().string())) << run.err; // the store refused nothing
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_text(out), earlier);
    EXPECT_EQ(files_starting(disk.dir(), ".iocs.csv"), std::vector<std::string>{});
  });
}

TEST_F(FullDisk, AnImportThatFillsTheDiskStoresNothing) {
  Sandbox box({.with_config = true, .with_reference = true});
  std::string lines;
  for (int i = 0; i < 20000; ++i) {
    lines += std::string(56, '0') + std::to_string(10000000 + i) + "\n"; // SHA-256 digests
  }
  box.write_file("digests.txt", lines);
  for_each_disk(32 * k_mib, [&](SmallDisk& disk) {
    ASSERT_EQ(disk.run(box, {"stats"}, store_on(disk)).exit_code, 0);
    disk.leave_room(256 * k_kib);
    const RunResult run = disk.run(box, {"bulk-import-iocs", "digests.txt"}, store_on(disk));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(rows_of(disk.dir() / "ti.db", "SELECT count(*) FROM items"), 0);
    EXPECT_EQ(rows_of(disk.dir() / "ti.db", "SELECT count(*) FROM iocs"), 0);
  });
}

TEST_F(FullDisk, AnIngestWhoseWritesAllFailEndsSayingSoOnce) {
  HttpStub stub;
  stub.server().Get(R"(/a/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<html><body><article><p>Report " + std::string(req.matches[1]) +
                        ": the loader beaconed to 203.0.113.7 and ran cmd.exe /c whoami on every host.</p>"
                        "</article></body></html>",
                    "text/html");
  });
  stub.server().Get("/rss.xml", [&stub](const httplib::Request&, httplib::Response& res) {
    std::string items;
    for (int n = 1; n <= 6; ++n) {
      const std::string link = stub.url("/a/" + std::to_string(n));
      items += "<item><title>A" + std::to_string(n) + "</title><link>" + link + "</link></item>";
    }
    res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lab</title>" + items +
                        "</channel></rss>",
                    "application/rss+xml");
  });
  stub.start();
  Sandbox box;
  box.write_file("f.yaml", "feeds:\n  - \"" + stub.url("/rss.xml") + "\"\n");
  for_each_disk(16 * k_mib, [&](SmallDisk& disk) {
    ASSERT_EQ(disk.run(box, {"stats"}, store_on(disk)).exit_code, 0);
    disk.leave_room(64 * k_kib); // an item's write takes some 200 KiB of the log
    const fs::path db_path = disk.dir() / "ti.db";
    for (const std::vector<std::string>& command : {std::vector<std::string>{"ingest", "--feeds", "f.yaml"},
                                                    {"ingest-single-feed", stub.url("/rss.xml")},
                                                    {"ingest-single", stub.url("/a/1")}}) {
      const RunResult run = disk.run(box, command, store_on(disk));
      SCOPED_TRACE(command.front());
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_FALSE(contains(run.err, "upsert failed")) << run.err;
      EXPECT_FALSE(contains(run.err, "[analysis]")) << run.err;
      const std::string told = command.front() == "ingest" ? "Error: the items could not be stored in " : "Error: ";
      EXPECT_TRUE(contains(run.err, told)) << run.err;
      EXPECT_EQ(rows_of(db_path, "SELECT count(*) FROM items"), 0);
      EXPECT_EQ(rows_of(db_path, "SELECT count(*) FROM item_behaviors"), 0);
    }
  });
}

TEST_F(FullDisk, APdfReportWhoseIndicatorsDoNotFitStoresNothingAndNamesTheFile) {
  HttpStub stub;
  const std::string pdf = pdf_of_addresses(20000);
  stub.server().Get("/report.pdf", [&pdf](const httplib::Request&, httplib::Response& res) {
    res.set_content(pdf, "application/pdf");
  });
  stub.start();
  Sandbox box;
  for_each_disk(16 * k_mib, [&](SmallDisk& disk) {
    ASSERT_EQ(disk.run(box, {"stats"}, store_on(disk)).exit_code, 0);
    disk.leave_room(2 * k_mib); // the report's text takes some 250 KiB of the log, its indicators 3 MiB more
    const fs::path db_path = disk.dir() / "ti.db";
    const RunResult run = disk.run(box, {"ingest-pdf-url", "--url", stub.url("/report.pdf")}, store_on(disk));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "Error: the item could not be stored in " + db_path.string() + "\n")) << run.err;
    EXPECT_EQ(rows_of(db_path, "SELECT count(*) FROM items"), 0);
    EXPECT_EQ(rows_of(db_path, "SELECT count(*) FROM iocs"), 0);
  });
}

// A pull keeps its objects in a temporary copy until its last page, then stores them: a full disk
// under either ends it naming the file, or the folder of the copy, so that the user looks at the
// right disk, and nothing is stored.
TEST_F(FullDisk, ATaxiiPullThatFillsTheDiskStoresNothingAndNamesTheFile) {
  HttpStub stub;
  constexpr const char* k_taxii = "application/taxii+json;version=2.1";
  std::atomic<int> count = 0;
  stub.server().Get("/taxii/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"stand-in"})", k_taxii);
  });
  stub.server().Get("/taxii/api/collections/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"collections":[{"id":"c","title":"C"}]})", k_taxii);
  });
  stub.server().Get("/taxii/api/collections/c/objects/", [&count](const httplib::Request&, httplib::Response& res) {
    std::string objects;
    for (int i = 0; i < count; ++i) {
      objects += (i == 0 ? "" : ",") + std::string(R"({"type":"indicator","id":"indicator--)") + std::to_string(i) +
                 R"(","pattern":")" + std::string(1000, 'x') + "\"}";
    }
    res.set_content(R"({"objects":[)" + objects + R"(],"more":false})", k_taxii);
  });
  stub.start();
  Sandbox box;
  const struct {
    const char* name;
    bool temporary_files_there; // else the store is there
    int objects;                // of about 1 KiB each
  } cases[] = {
      // More than the disk's room, and few enough that the copy stays in memory.
      {"the store's disk", false, 1000},
      // More than the copy keeps in memory (2 MB).
      {"the disk of temporary files", true, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    count = c.objects;
    for_each_disk(16 * k_mib, [&](SmallDisk& disk) {
      disk.leave_room(256 * k_kib);
      const fs::path db_path = c.temporary_files_there ? box.dir() / "pulled.db" : disk.dir() / "ti.db";
      std::map<std::string, std::string> env;
      if (c.temporary_files_there) {
        env["TMPDIR"] = disk.dir().string();
      }
      const RunResult run = disk.run(
          box, {"taxii-ingest", "--server", stub.url("/taxii/"), "--collection", "C", "--db-path", db_path.string()},
          env);
      EXPECT_EQ(run.exit_code, 1) << run.err;
      const std::string refused =
          c.temporary_files_there
              ? "Error: the pulled objects could not be kept in the pull's temporary copy in " + disk.dir().string()
              : "Error: the pulled objects could not be stored in " + db_path.string();
      EXPECT_TRUE(contains(run.err, refused + "\n")) << run.err;
      if (c.temporary_files_there) {
        EXPECT_FALSE(fs::exists(db_path));
      } else {
        EXPECT_EQ(rows_of(db_path, "SELECT count(*) FROM sqlite_master WHERE name = 'stix_objects'"), 0);
      }
    });
  }
}

// Rows of the store in each table a command writes, and the items summarised or junk.
std::map<std::string, std::int64_t> store_rows(const fs::path& db_path) {
  std::map<std::string, std::int64_t> rows;
  for (const char* table : {"items", "iocs", "tags", "item_tags", "artifacts", "item_techniques", "item_cves",
                            "item_malware", "item_attack_flows", "item_observables", "item_behaviors", "ioc_enrichment",
                            "twitter_checkpoints", "twitter_users"}) {
    rows[table] = rows_of(db_path, std::string("SELECT count(*) FROM ") + table);
  }
  rows["summarised items"] = rows_of(db_path, "SELECT count(*) FROM items WHERE summary IS NOT NULL");
  rows["junk items"] = rows_of(db_path, "SELECT count(*) FROM items WHERE is_junk = 1");
  return rows;
}

// A store that every command finds work in: an item of today with indicators, a CVE, a family,
// an actor, a technique's phrase and a rule that names a host, and an item eight days old.
constexpr std::string_view k_store_with_work = R"sql(
  INSERT INTO items (source, source_url, item_url, title, first_seen_at, content) VALUES
    ('s', 'https://s/', 'https://s/1', 'Kestrel', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'),
     'APT29 sent Emotet by phishing for information and exploited CVE-2024-3094. The loader beaconed to '
     || '203.0.113.7 and fetched http://45.33.2.1/stage.bin on every host it reached in the campaign.'),
    ('s', 'https://s/', 'https://s/2', 'Old', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-8 days'), 'An old note.');
  INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '203.0.113.7');
  INSERT INTO artifacts (item_id, kind, name, content) VALUES
    (1, 'yara', 'Kestrel', 'rule Kestrel { strings: $a = "http://45.33.2.9/k.ps1" condition: $a }');
)sql";

// Every command that writes the store, run on a disk that takes no byte more: the write that the
// disk refuses ends the command 1, the report names the database file once, and the store is as
// it was. A reader of the test holds the log's frames, so that the program's writes go to the
// log's end (it cannot start the log again under a reader): the smallest write meets the full
// disk as the largest does.
TEST_F(FullDisk, EveryCommandThatWritesTheStoreEndsNamingTheFileAndStoresNothing) {
  HttpStub stub;
  stub.server().Get("/a/1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<html><body><article><p>The loader beaconed to 203.0.113.9 and ran cmd.exe /c whoami on "
        "every host, exploiting CVE-2024-3094 for the Emotet campaign of APT29.</p></article></body></html>",
        "text/html");
  });
  stub.server().Get("/rss.xml", [&stub](const httplib::Request&, httplib::Response& res) {
    // Published a day ago: inside the window of ingest-yesterday-only too.
    const std::string published = date::format(
        "%a, %d %b %Y %H:%M:%S GMT", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - 24h));
    res.set_content(
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lab</title><item><title>A1</title><link>" +
            stub.url("/a/1") + "</link><pubDate>" + published + "</pubDate></item></channel></rss>",
        "application/rss+xml");
  });
  const std::string pdf = pdf_of_addresses(40);
  stub.server().Get("/report.pdf", [&pdf](const httplib::Request&, httplib::Response& res) {
    res.set_content(pdf, "application/pdf");
  });
  stub.server().Get(R"(/api/v3/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":{"attributes":{"last_analysis_stats":{"malicious":3,"suspicious":2}}}})",
                    "application/json");
  });
  stub.server().Post(R"(/v1/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"query_status":"ok","url_count":"3","tags":["elf"]})", "application/json");
  });
  stub.server().Get(R"(/2/users/by/username/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":{"id":"77"}})", "application/json");
  });
  stub.server().Get(R"(/2/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"id":"11","text":"beacon to 198.51.100.9"}],"meta":{"newest_id":"11"}})",
                    "application/json");
  });
  stub.start();

  Sandbox box(quick_console());
  // ingest-yesterday-only reads the feeds of config/, the others the file they are given.
  for (const char* feeds : {"config/feeds.yaml", "f.yaml"}) {
    box.write_file(feeds, "feeds:\n  - \"" + stub.url("/rss.xml") + "\"\n");
  }
  box.write_file("tw.yaml", "hashtags: [cti]\naccounts: [alice]\nusers: [alice]\n");
  box.write_file("bundle.json", R"({"type":"bundle","id":"bundle--1","objects":[{"type":"indicator",)"
                                R"("id":"indicator--1","pattern":"[ipv4-addr:value = '198.51.100.1']"}]})");
  box.write_file("iocs.txt", "198.51.100.2\nevil-update.com\n");
  box.write_file("rules/a.yar", "rule A { strings: $a = \"evil-gate.net\" condition: $a }\n");
  const std::vector<std::vector<std::string>> roads = {
      {"ingest", "--feeds", "f.yaml"},
      {"ingest-single-feed", stub.url("/rss.xml")},
      {"ingest-single", stub.url("/a/1")},
      {"ingest-pdf-url", "--url", stub.url("/report.pdf")},
      {"ingest-yesterday-only"},
      {"auto-export", "--feeds", "f.yaml"},
      {"ingest-twitter", "--twitter", "tw.yaml"},
      {"ingest-twitter-users", "--twitter", "tw.yaml"},
      {"ingest-stix", "bundle.json"},
      {"bulk-import-iocs", "iocs.txt"},
      {"ioc-add", "198.51.100.3", "ip", "1"},
      {"ioc-import", "iocs.txt", "1"},
      {"enrich-iocs"},
      {"ingest-other", "--dir", "rules", "--kind", "yara"},
      {"extract-iocs-from-rules"},
      {"add-tag", "--item-url", "https://s/1", "--name", "Kestrel"},
      {"add-artifact", "--item-url", "https://s/1", "--kind", "sigma", "--content", "title: Kestrel"},
      {"backfill-tags"},
      {"summarize-batch"},
      {"summarize-one", "1"},
      {"update-techniques", "1"},
      {"retain"},
      {"reset-db"},
  };
  for_each_disk(4 * k_mib, [&](SmallDisk& disk) {
    const fs::path db_path = disk.dir() / "ti.db";
    std::map<std::string, std::string> env = store_on(disk);
    env.insert({{"VT_API_KEY", "vt"},
                {"VT_BASE", stub.url("")},
                {"URLHAUS_AUTH_KEY", "uh"},
                {"URLHAUS_BASE", stub.url("")},
                {"TWITTER_API_BASE", stub.url("")},
                {"TWITTER_BEARER", "bearer"}});
    ASSERT_EQ(disk.run(box, {"stats"}, env).exit_code, 0);
    auto reader = db::Db::open(db_path.string());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->exec(k_store_with_work));
    auto held = db::Tx::begin_deferred(*reader);
    ASSERT_TRUE(held);
    ASSERT_EQ(reader->query_row("SELECT count(*) FROM items", [](db::Stmt& s) { return s.get_int(0); }), 2);
    const auto before = store_rows(db_path);
    disk.leave_room(0);
    // The start-up writes nothing to a store it has set up before: each failure below is the
    // command's own write.
    ASSERT_EQ(disk.run(box, {"stats"}, env).exit_code, 0);
    for (const auto& road : roads) {
      SCOPED_TRACE(road.front());
      const RunResult run = disk.run(box, road, env);
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_TRUE(contains(run.err, "Error: ")) << run.err;
      EXPECT_EQ(occurrences(run.err, db_path.string()), 1u) << run.err;
      EXPECT_EQ(store_rows(db_path), before);
    }
  });
}

} // namespace
} // namespace cti::test
