/*
 * End-to-end tests that run the program's ingest commands in a sandbox against a local HTTP stub,
 * then read the sandbox database with SQL. The stub serves article pages, an RSS feed and a PDF,
 * and each test sets the page texts through serve(). The stub's request handler reads those texts
 * under the same mutex. The tests check three things: a stored attack-flow document is kept when
 * its page later names only one stage; each of four ingest commands stores the same flow and actor
 * tag; and a name already held by a custom tag is passed over without any link being added twice.
 */
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "fixtures.hpp"
#include "http_stub.hpp"
#include "pdf_document.hpp"
#include "sandbox.hpp"
#include "text/regex.hpp"

namespace cti::test {
namespace {

// The example text of an item and the flow document stored for it.
const std::string k_example_text = fixture_text("attack_flow_example.txt");
const std::string k_example_document = fixture_text("attack_flow_example.json");

// Two stages (delivery and execution) and an actor.
const std::string k_two_stages_and_an_actor = "APT29 operators sent a phishing email that launched PowerShell.";

// Wraps `text` in an HTML page with a title and a single article paragraph.
std::string page(const std::string& text) {
  return "<html><head><title>Report</title></head><body><article><p>" + text + "</p></article></body></html>";
}

class AttackFlowAndActors : public ::testing::Test {
protected:
  void SetUp() override {
    auto& s = stub_.server();
    // The page of a path is what `texts_` holds for it when the request comes.
    s.Get(R"(/page/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(page(text_of(req.matches[1])), "text/html; charset=utf-8");
    });
    // One feed item linking to the stub's own /page/two, so ingesting the feed fetches that page.
    s.Get("/rss.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lab</title><item><title>Two</title>"
                      "<link>" +
                          stub_.url("/page/two") + "</link></item></channel></rss>",
                      "application/rss+xml");
    });
    s.Get("/report.pdf", [](const httplib::Request&, httplib::Response& res) {
      // The same sentence that page "two" serves, so the PDF road must yield the same flow and
      // actor as the HTML roads.
      res.set_content(pdf_with_lines({k_two_stages_and_an_actor}), "application/pdf");
    });
    stub_.start();
  }

  std::string text_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty text for a name never served, so such a page is served with an
    // empty paragraph.
    return texts_[name];
  }
  void serve(const std::string& name, const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_[name] = text;
  }

  // Column 0 of each row as text, with SQL NULL read as "NULL". A new connection is opened on
  // every call, so each read sees what the last run wrote.
  static std::vector<std::string> rows(const Sandbox& sandbox, const std::string& sql) {
    std::vector<std::string> out;
    auto db = db::Db::open(sandbox.db_path().string()).value();
    auto stmt = db.prepare(sql).value();
    while (stmt.step().value()) {
      out.push_back(stmt.get_opt_text(0).value().value_or("NULL"));
    }
    return out;
  }

  Sandbox sandbox_;
  std::mutex mutex_;
  std::map<std::string, std::string> texts_;
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  HttpStub stub_;
};

TEST_F(AttackFlowAndActors, IngestSingleStoresTheDocumentAndKeepsItForLaterOneStageText) {
  serve("example", k_example_text);
  serve("single", "Only PowerShell is named in this article, nothing else.");
  ASSERT_EQ(sandbox_.run({"ingest-single", stub_.url("/page/example")}).exit_code, 0);
  ASSERT_EQ(sandbox_.run({"ingest-single", stub_.url("/page/single")}).exit_code, 0);

  // Joins document, source and timestamp with newlines (char(10)), so a single string compares all
  // three.
  const std::string flow_row =
      "SELECT flow_json || char(10) || source || char(10) || generated_at FROM item_attack_flows";
  const auto stored = rows(sandbox_, flow_row);
  ASSERT_EQ(stored.size(), 1u); // the one-stage page has none
  EXPECT_EQ(stored[0].substr(0, k_example_document.size() + 1), k_example_document + "\n");
  // The source must be generated_text_v2, and generated_at must be a UTC time with no fraction or
  // a 3-, 6- or 9-digit fraction.
  EXPECT_TRUE(
      text::Regex::fixed(R"(\ngenerated_text_v2\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$)")
          .is_match(stored[0]))
      << stored[0];

  // The page changes to one stage: the document stored before stays as it was.
  serve("example", "Only PowerShell is named in this version, nothing else.");
  ASSERT_EQ(sandbox_.run({"ingest-single", stub_.url("/page/example")}).exit_code, 0);
  // Comparing the whole row, timestamp included, shows that the row was not rewritten.
  EXPECT_EQ(rows(sandbox_, flow_row), stored);
}

TEST_F(AttackFlowAndActors, EveryIngestRoadStoresTheFlowAndTheActorTags) {
  serve("two", k_two_stages_and_an_actor);
  struct Road {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Road> roads{
      {"ingest", {"ingest", "--feeds", "f.yaml", "--sources", "none.yaml"}},
      {"ingest-single-feed", {"ingest-single-feed", stub_.url("/rss.xml")}},
      {"ingest-single", {"ingest-single", stub_.url("/page/two")}},
      {"ingest-pdf-url", {"ingest-pdf-url", "--url", stub_.url("/report.pdf")}},
  };
  for (const Road& road : roads) {
    // A fresh sandbox per road keeps each road's rows apart. The feeds file is only named on the
    // "ingest" road's command line.
    Sandbox sandbox;
    sandbox.write_file("f.yaml", "feeds:\n  - \"" + stub_.url("/rss.xml") + "\"\n");
    const RunResult run = sandbox.run(road.args);
    ASSERT_EQ(run.exit_code, 0) << road.name << ": " << run.err;
    // json_each yields one row per step, and group_concat folds their kinds into one string.
    EXPECT_EQ(rows(sandbox, "SELECT group_concat(json_extract(value, '$.kind'), ',') "
                            "FROM item_attack_flows, json_each(flow_json)"),
              std::vector<std::string>{"delivery,execution"})
        << road.name;
    EXPECT_EQ(rows(sandbox, "SELECT name || '/' || kind FROM tags JOIN item_tags ON tag_id = tags.id"),
              std::vector<std::string>{"APT29/actor"})
        << road.name;
  }
}

TEST_F(AttackFlowAndActors, ANameHeldByACustomTagIsPassedOverAndNoLinkIsAddedTwice) {
  serve("first", "A first article about something else entirely.");
  serve("actors", "Lazarus, Kimsuky, FIN7 and Carbanak were all active this month.");
  ASSERT_EQ(sandbox_.run({"ingest-single", stub_.url("/page/first")}).exit_code, 0);
  // Lazarus now exists as a custom tag on another item before the actors page is read.
  ASSERT_EQ(sandbox_.run({"add-tag", "--item-url", stub_.url("/page/first"), "--name", "Lazarus"}).exit_code, 0);

  // The second run ingests the same page again and must leave exactly the same three links.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(sandbox_.run({"ingest-single", stub_.url("/page/actors")}).exit_code, 0);
    EXPECT_EQ(rows(sandbox_, "SELECT name || '/' || kind FROM tags JOIN item_tags ON tag_id = tags.id "
                             "JOIN items ON items.id = item_id WHERE item_url LIKE '%/actors' ORDER BY tags.id"),
              (std::vector<std::string>{"Kimsuky/actor", "FIN7/actor", "Carbanak/actor"}))
        << "run " << run;
  }
  EXPECT_EQ(rows(sandbox_, "SELECT kind FROM tags WHERE name = 'Lazarus'"), std::vector<std::string>{"custom"});
}

} // namespace
} // namespace cti::test
