// A disk that is full, or fills up during a command: what was there stays, nothing is half-stored,
// and the command ends 1 saying why.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "pdf_document.hpp"
#include "sandbox.hpp"
#include "small_disk.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;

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

TEST_F(FullDisk, ATaxiiPullThatFillsTheDiskStoresNothingAndNamesTheFile) {
  // 1,000 objects of about 1 KiB: more than the disk's room, and few enough that the pull keeps
  // them in memory until it stores them.
  HttpStub stub;
  constexpr const char* k_taxii = "application/taxii+json;version=2.1";
  stub.server().Get("/taxii/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"stand-in"})", k_taxii);
  });
  stub.server().Get("/taxii/api/collections/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"collections":[{"id":"c","title":"C"}]})", k_taxii);
  });
  stub.server().Get("/taxii/api/collections/c/objects/", [](const httplib::Request&, httplib::Response& res) {
    std::string objects;
    for (int i = 0; i < 1000; ++i) {
      objects += (i == 0 ? "" : ",") + std::string(R"({"type":"indicator","id":"indicator--)") + std::to_string(i) +
                 R"(","pattern":")" + std::string(1000, 'x') + "\"}";
    }
    res.set_content(R"({"objects":[)" + objects + R"(],"more":false})", k_taxii);
  });
  stub.start();
  Sandbox box;
  for_each_disk(16 * k_mib, [&](SmallDisk& disk) {
    disk.leave_room(256 * k_kib);
    const fs::path db_path = disk.dir() / "ti.db";
    const RunResult run = disk.run(
        box, {"taxii-ingest", "--server", stub.url("/taxii/"), "--collection", "C", "--db-path", db_path.string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "Error: the pulled objects could not be stored in " + db_path.string() + "\n"))
        << run.err;
    EXPECT_EQ(rows_of(db_path, "SELECT count(*) FROM sqlite_master WHERE name = 'stix_objects'"), 0);
  });
}

} // namespace
} // namespace cti::test
