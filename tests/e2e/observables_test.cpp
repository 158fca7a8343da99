/*
 * Checks that ingesting a web report fills item_observables with kinds such as process, command
 * line, registry path, task, service, DLL and cloud service, and fills item_behaviors with rows
 * built from them. Repeat runs must add nothing, feed ingests must store these rows, and a PDF
 * ingest must not. SetUp registers three routes on a local HttpStub before starting it: an HTML
 * report built from k_report_lines, an RSS feed that links to it, and a one-line PDF. Each test
 * runs the program in a Sandbox and then reads its database through rows and one.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "pdf_document.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

// An incident report page: one paragraph per line.
const std::vector<std::string> k_report_lines = {
    "In March the operators of the Harbor Wolf cluster gained access through a phishing e-mail that carried an ISO "
    "image.",
    "The attackers ran rundll32.exe to load the dropper from the user's profile folder.",
    R"(The command line seen on each host: rundll32.exe C:\Users\Public\harbor.dll,Start)",
    R"(For persistence the operators created a scheduled task named "HarborSync" on every workstation.)",
    R"(The implant also wrote its path to HKCU\Software\Microsoft\Windows\CurrentVersion\Run, so that it starts again at logon.)",
    R"(The dropper then changed the registry value EnableLUA under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System, which weakens the protection of the host.)",
    "On the file server they installed a service with the following command:",
    R"(sc create HarborSvc binPath= "C:\ProgramData\harbor\svc.exe" start= auto)",
    "Stolen files were staged in a private Telegram channel before the operators deleted the local copies.",
};

// Each line goes into its own <p>, and only double quotes are escaped, as &quot;. The expected
// values below show plain quotes again, for example around HarborSync.
std::string report_page() {
  std::string page = "<html><head><title>Harbor Wolf</title></head><body><article><h1>Harbor Wolf</h1>";
  for (const std::string& line : k_report_lines) {
    std::string escaped;
    for (const char ch : line) {
      escaped += ch == '"' ? std::string("&quot;") : std::string(1, ch);
    }
    page += "<p>" + escaped + "</p>";
  }
  return page + "</article></body></html>";
}

class Observables : public ::testing::Test {
protected:
  void SetUp() override {
    auto& s = stub_.server();
    s.Get("/report.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(report_page(), "text/html; charset=utf-8");
    });
    // Captures this so the link is built from stub_.url when the request arrives, and therefore
    // points at this same stub's /report.html.
    s.Get("/rss.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lab</title><item>"
                      "<title>Harbor Wolf</title><link>" +
                          stub_.url("/report.html") + "</link></item></channel></rss>",
                      "application/rss+xml");
    });
    s.Get("/report.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(pdf_with_lines({"The attackers ran rundll32.exe to load the dropper from the profile folder."}),
                      "application/pdf");
    });
    stub_.start();
  }

  // Opens a new connection for each call and collects column 0 of every row as text. step() yields
  // true while a row is ready.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto db = db::Db::open(sandbox_.db_path().string()).value();
    auto stmt = db.prepare(sql).value();
    while (stmt.step().value()) {
      out.push_back(stmt.get_text(0).value());
    }
    return out;
  }

  // Records a failure unless exactly one row comes back. On no rows it returns "", so the caller's
  // own check still runs without indexing past the end.
  std::string one(const std::string& sql) {
    const auto all = rows(sql);
    EXPECT_EQ(all.size(), 1U) << sql;
    return all.empty() ? std::string() : all[0];
  }

  HttpStub stub_;
  Sandbox sandbox_;
};

TEST_F(Observables, IngestSingleStoresTheObservablesAndBehavioursOfThePage) {
  ASSERT_EQ(sandbox_.run({"ingest-single", stub_.url("/report.html")}).exit_code, 0);
  // These confidences are 32-bit floats widened to double, for example 0.9 reads as
  // 0.899999976158142. SQLite's text conversion shows them to 15 significant digits.
  EXPECT_EQ(
      rows("SELECT kind || ' ' || value || ' ' || confidence FROM item_observables ORDER BY id"),
      (std::vector<std::string>{
          "process rundll32.exe 0.899999976158142",
          R"(command_line rundll32.exe C:\Users\Public\harbor.dll,Start 0.920000016689301)",
          R"(command_line The command line seen on each host: rundll32.exe C:\Users\Public\harbor.dll,Start 0.899999976158142)",
          R"(command_line sc create HarborSvc binPath= "C:\ProgramData\harbor\svc.exe" start= auto 0.899999976158142)",
          R"(registry_path HKCU\Software\Microsoft\Windows\CurrentVersion\Run 0.879999995231628)",
          R"(registry_path HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System 0.879999995231628)",
          R"(registry_path \Software\Microsoft\Windows\CurrentVersion\Run 0.879999995231628)",
          R"(scheduled_task scheduled task named "HarborSync" 0.839999973773956)",
          "service_name sc create HarborSvc 0.819999992847443",
          "dll harbor.dll 0.779999971389771",
          "cloud_service Telegram 0.879999995231628",
      }));
  // This compares the stored double with 0.9-as-float at full precision, which the rounded text
  // above cannot show. The || '' turns the 0 or 1 into text for one().
  EXPECT_EQ(one("SELECT (confidence = 0.8999999761581421) || '' FROM item_observables WHERE kind = 'process'"), "1");
  // The program's sentence, which a split at every full stop could not give.
  EXPECT_EQ(one("SELECT evidence FROM item_observables WHERE kind = 'process'"),
            "The attackers ran rundll32.exe to load the dropper from the user's profile folder");
  EXPECT_EQ(
      one("SELECT evidence FROM item_observables WHERE kind = 'registry_path' AND value LIKE 'HKCU%'"),
      R"(The implant also wrote its path to HKCU\Software\Microsoft\Windows\CurrentVersion\Run, so that it starts again at logon)");
  EXPECT_EQ(
      one("SELECT evidence FROM item_observables WHERE kind = 'cloud_service'"),
      R"(exe" start= auto  Stolen files were staged in a private Telegram channel before the operators deleted the local copies)");

  EXPECT_EQ(one("SELECT logsource_category || '|' || sigma_fields || '|' || attack_tags FROM item_behaviors "
                "WHERE behavior_type = 'create_scheduled_task_persistence'"),
            "process_creation|Image,CommandLine,ParentImage|attack.persistence,attack.t1053.005");
  // quote() prints an empty string as '' and NULL as NULL, so this shows that modify_registry
  // carries empty, not NULL, tags.
  EXPECT_EQ(one("SELECT quote(attack_tags) || '|' || logsource_category FROM item_behaviors "
                "WHERE behavior_type = 'modify_registry'"),
            "''|registry_set");
  // No behaviour may leave any of these five columns NULL, even where the value is empty.
  EXPECT_EQ(one("SELECT count(*) || '' FROM item_behaviors WHERE sigma_fields IS NULL OR attack_tags IS NULL OR "
                "source_observables IS NULL OR command_lines IS NULL OR artifacts IS NULL"),
            "0");
  // Each confidence must equal score / 100 clamped to [0.45, 0.95], within 1e-7. For example,
  // score 30 gives 0.45, 80 gives 0.8 and 99 gives 0.95.
  EXPECT_EQ(one("SELECT count(*) || '' FROM item_behaviors "
                "WHERE abs(confidence - max(0.45, min(0.95, score / 100.0))) > 1e-7"),
            "0");

  // A second run adds no row.
  const std::string counts =
      "SELECT (SELECT count(*) FROM item_observables) || ' ' || (SELECT count(*) FROM item_behaviors)";
  const std::string before = one(counts);
  ASSERT_EQ(sandbox_.run({"ingest-single", stub_.url("/report.html")}).exit_code, 0);
  EXPECT_EQ(one(counts), before);
}

TEST_F(Observables, FeedIngestsStoreThemAndThePdfIngestDoesNot) {
  // The feed's only item links to the same report, so exactly one rundll32.exe row shows that the
  // feed path also extracts observables.
  ASSERT_EQ(sandbox_.run({"ingest-single-feed", stub_.url("/rss.xml")}).exit_code, 0);
  EXPECT_EQ(one("SELECT count(*) || '' FROM item_observables WHERE value = 'rundll32.exe'"), "1");

  // A second sandbox keeps this database apart from sandbox_. Its feeds file lists only the stub's
  // RSS URL, and the --sources file named here is never written by this test.
  Sandbox feeds;
  feeds.write_file("f.yaml", "feeds:\n  - \"" + stub_.url("/rss.xml") + "\"\n");
  ASSERT_EQ(feeds.run({"ingest", "--feeds", "f.yaml", "--sources", "none.yaml"}).exit_code, 0);
  auto db = db::Db::open(feeds.db_path().string()).value();
  EXPECT_EQ(db.query_row("SELECT count(*) FROM item_observables WHERE value = 'Telegram'",
                         [](db::Stmt& s) { return s.get_int(0); })
                .value(),
            1);
  EXPECT_GT(db.query_row("SELECT count(*) FROM item_behaviors", [](db::Stmt& s) { return s.get_int(0); }).value(), 0);

  ASSERT_EQ(sandbox_.run({"ingest-pdf-url", "--url", stub_.url("/report.pdf")}).exit_code, 0);
  // The PDF text is stored as the item's content, but no observable or behaviour row joins to a
  // .pdf item.
  EXPECT_NE(one("SELECT content FROM items WHERE item_url LIKE '%.pdf'").find("rundll32.exe"), std::string::npos);
  EXPECT_EQ(one("SELECT count(*) || '' FROM item_observables JOIN items ON items.id = item_id "
                "WHERE item_url LIKE '%.pdf'"),
            "0");
  EXPECT_EQ(one("SELECT count(*) || '' FROM item_behaviors JOIN items ON items.id = item_id "
                "WHERE item_url LIKE '%.pdf'"),
            "0");
}

} // namespace
} // namespace cti::test
