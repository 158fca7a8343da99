#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"
#include "yara_compile.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

Rows rows(const Sandbox& sandbox, const std::string& sql, const std::string& bound = "") {
  auto db = db::Db::open(sandbox.db_path().string()).value();
  auto stmt = db.prepare(sql).value();
  if (!bound.empty()) {
    EXPECT_TRUE(stmt.bind_all(bound));
  }
  Rows out;
  while (stmt.step().value()) {
    std::vector<std::string> row;
    for (int i = 0; i < stmt.column_count(); ++i) {
      row.push_back(stmt.get_opt_text(i).value().value_or("NULL"));
    }
    out.push_back(row);
  }
  return out;
}

// A day of feeds shaped like vendor reports (tests/fixtures/vendor_day): rules in code tables and
// drawn a line per element, in <pre> and <code>, modules imported above them, defanged indicators
// beside file names, a page whose charset only its <meta> names, and pages with none of these.
// One ingest and the rule IOCs after it store every published rule once and as published, each
// YARA rule compiling, and take no file name or rule field for a domain.
TEST(VendorDay, EveryPublishedRuleIsStoredOnceAsPublishedAndNoDomainIsAFileName) {
  const fs::path dir = fs::path(CTI_FIXTURES_DIR) / "vendor_day";
  const auto expected = nlohmann::json::parse(read_text(dir / "expected_rules.json"));
  HttpStub stub;
  for (const auto& [page, rules] : expected.items()) {
    stub.server().Get("/" + page, [body = read_text(dir / page)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/html"); // the page's charset is the page's to name
    });
  }
  stub.start();
  std::string entries;
  for (const auto& [page, rules] : expected.items()) {
    entries += "<item><title>" + page + "</title><link>" + stub.url("/" + page) + "</link></item>";
  }
  stub.server().Get("/feed.xml", [entries](const httplib::Request&, httplib::Response& res) {
    res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Northwind</title>" + entries +
                        "</channel></rss>",
                    "application/rss+xml");
  });
  Sandbox sandbox;
  sandbox.write_file("feeds.yaml", "feeds:\n  - \"" + stub.url("/feed.xml") + "\"\n");

  const RunResult ingest = sandbox.run({"ingest", "--feeds", "feeds.yaml"});
  ASSERT_EQ(ingest.exit_code, 0) << ingest.err;
  const RunResult rule_iocs = sandbox.run({"extract-iocs-from-rules"});
  ASSERT_EQ(rule_iocs.exit_code, 0) << rule_iocs.err;

  for (const auto& [page, rules] : expected.items()) {
    Rows published;
    for (const auto& rule : rules) {
      published.push_back({rule["kind"], rule["name"], rule["content"]});
      if (rule["kind"] == "yara") {
        EXPECT_EQ(yara_compile_errors(rule["content"]), "") << page << "\n" << rule["content"];
      }
    }
    EXPECT_EQ(rows(sandbox,
                   "SELECT kind, name, content FROM artifacts WHERE item_id = "
                   "(SELECT id FROM items WHERE item_url = ?1) ORDER BY id",
                   stub.url("/" + page)),
              published)
        << page;
  }

  // The file names, rule fields and module calls that the pages write beside their indicators.
  const std::vector<std::string> not_domains = {"cmd.exe",
                                                "rundll32.exe",
                                                "vcruntime140.dll",
                                                "gate.php",
                                                "d41d8cd98f00b204e9800998ecf8427e.tmp",
                                                "dns.query",
                                                "tls.sni",
                                                "http.uri",
                                                "http.method",
                                                "math.entropy",
                                                "pe.is_pe",
                                                "hash.sha256",
                                                "pe.number_of_exports"};
  const std::vector<std::string> file_endings = {".exe", ".dll", ".sys", ".bat", ".ps1", ".php", ".tmp", ".vbs",
                                                 ".scr", ".lnk", ".hta", ".msi", ".jar", ".dat", ".log", ".txt"};
  const Rows domains = rows(sandbox, "SELECT value FROM iocs WHERE type = 'domain' ORDER BY value");
  EXPECT_FALSE(domains.empty());
  for (const auto& row : domains) {
    const std::string& domain = row[0];
    EXPECT_EQ(std::count(not_domains.begin(), not_domains.end(), domain), 0) << domain;
    EXPECT_FALSE(std::any_of(file_endings.begin(), file_endings.end(), [&](const std::string& ending) {
      return domain.ends_with(ending);
    })) << domain;
  }
}

} // namespace
} // namespace cti::test
