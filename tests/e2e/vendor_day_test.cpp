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

Rows rows(const fs::path& db_path, const std::string& sql, const std::string& bound = "") {
  auto db = db::Db::open(db_path.string()).value();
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
// drawn a line per element (in an editor, a <code>, a quote, a highlighter's <pre>), in <pre> and
// <code>, rules in paragraphs of a page without code blocks, modules imported above them, rules that name other rules
// of their block or of a block above, defanged indicators beside file names, rules that name their own sources and
// authors, documentation names and placeholders, a page whose charset only its <meta> names, and pages with none of
// these. Each road that reads a page (ingest, ingest-single-feed, ingest-single) stores every
// published rule once and as published, each YARA rule compiling as it does where it is
// published; the rule IOCs after an ingest take no file name, rule field, reference, reserved
// name, placeholder or defanged value for an indicator.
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
  const fs::path single_feed = sandbox.dir() / "single_feed.db";
  const RunResult feed = sandbox.run({"--db", single_feed.string(), "ingest-single-feed", stub.url("/feed.xml")});
  ASSERT_EQ(feed.exit_code, 0) << feed.err;
  const fs::path single = sandbox.dir() / "single.db";
  for (const auto& [page, rules] : expected.items()) {
    const RunResult one = sandbox.run({"--db", single.string(), "ingest-single", stub.url("/" + page)});
    ASSERT_EQ(one.exit_code, 0) << page << "\n" << one.err;
  }

  for (const auto& [page, rules] : expected.items()) {
    Rows published;
    for (const auto& rule : rules) {
      published.push_back({rule["kind"], rule["name"], rule["content"]});
      if (rule["kind"] == "yara") {
        EXPECT_EQ(yara_compile_errors(rule["content"]), "") << page << "\n" << rule["content"];
      }
    }
    for (const fs::path& db : {sandbox.db_path(), single_feed, single}) {
      EXPECT_EQ(rows(db,
                     "SELECT kind, name, content FROM artifacts WHERE item_id = "
                     "(SELECT id FROM items WHERE item_url = ?1) ORDER BY id",
                     stub.url("/" + page)),
                published)
          << page << " in " << db.filename();
    }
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
                                                "pe.number_of_exports",
                                                "http.host",
                                                "billing.support"};
  const std::vector<std::string> file_endings = {".exe", ".dll", ".sys", ".bat", ".ps1", ".php", ".tmp", ".vbs",
                                                 ".scr", ".lnk", ".hta", ".msi", ".jar", ".dat", ".log", ".txt"};
  const Rows domains = rows(sandbox.db_path(), "SELECT value FROM iocs WHERE type = 'domain' ORDER BY value");
  EXPECT_FALSE(domains.empty());
  for (const auto& row : domains) {
    const std::string& domain = row[0];
    EXPECT_EQ(std::count(not_domains.begin(), not_domains.end(), domain), 0) << domain;
    EXPECT_FALSE(std::any_of(file_endings.begin(), file_endings.end(), [&](const std::string& ending) {
      return domain.ends_with(ending);
    })) << domain;
  }

  // The page that writes beside its indicators what is none gives the indicators alone.
  EXPECT_EQ(rows(sandbox.db_path(),
                 "SELECT type, value FROM iocs WHERE item_id = (SELECT id FROM items WHERE item_url = ?1) "
                 "ORDER BY type, value",
                 stub.url("/report_rule_iocs.html")),
            (Rows{{"domain", "kestrel-relay.net"},
                  {"domain", "login-microsoftonline.com"},
                  {"md5", "6a2f0c1d9e8b7a6f5e4d3c2b1a0f9e8d"},
                  {"url", "https://login-microsoftonline.com/common/oauth2/authorize"}}));
  // No indicator of the day is a rule's own reference, a reserved name, a placeholder or defanged.
  const std::vector<std::string> references = {"attack.mitre.org", "northwind-research.com"};
  const std::vector<std::string> reserved = {".test",       ".example",    ".invalid",   ".localhost",
                                             "example.com", "example.net", "example.org"};
  const std::vector<std::string> marks = {"[", "]", "{", "}", "(dot)", "hxxp"};
  for (const auto& row : rows(sandbox.db_path(), "SELECT type, value FROM iocs ORDER BY type, value")) {
    const std::string& value = row[1];
    const auto holds = [&](const std::vector<std::string>& parts) {
      return std::any_of(parts.begin(), parts.end(),
                         [&](const std::string& part) { return value.find(part) != std::string::npos; });
    };
    const std::string host = row[0] == "url"     ? value.substr(value.find("://") + 3)
                             : row[0] == "email" ? value.substr(value.find('@') + 1)
                                                 : value;
    const std::string name = host.substr(0, host.find_first_of(":/"));
    EXPECT_FALSE(holds(references)) << row[0] << " " << value;
    EXPECT_FALSE(std::any_of(reserved.begin(), reserved.end(),
                             [&](const std::string& suffix) {
                               return name == suffix || name.ends_with(suffix.front() == '.' ? suffix : "." + suffix);
                             }))
        << row[0] << " " << value;
    EXPECT_FALSE(holds(marks)) << row[0] << " " << value;
    if (row[0] == "md5" || row[0] == "sha1" || row[0] == "sha256") {
      EXPECT_NE(value.find_first_not_of(value.front()), std::string::npos) << value;
    }
  }
}

} // namespace
} // namespace cti::test
