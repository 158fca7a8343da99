// Errors name what they are about: the database file, the file read, the item, the feeds file,
// the feed that is not one, the STIX file, the PDF's URL.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_stub.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

// Each case runs the program in the same sandbox and must end with exit code 1 and a report whose
// last part is its own error text.
TEST(ErrorSubjects, EachErrorNamesItsSubjectAfterItsOwnText) {
  HttpStub stub;
  stub.server().Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
    // An HTML page that is neither a feed nor a PDF, so the single-feed and PDF-URL cases both
    // fail on it.
    res.set_content("<!DOCTYPE html><html><body><p>Not a feed</p></body></html>", "text/html");
  });
  stub.start();
  const Sandbox box;
  // A scalar where a sequence is expected; "feeds: " is seven characters, so the error points at
  // column 8.
  box.write_file("bad.yaml", "feeds: just-one-url\n");
  // The lone high byte in the rule name is not valid UTF-8, so reading the directory fails on this
  // file.
  box.write_file("rules/latin1.yar", "rule caf\xE9 { condition: true }\n");
  box.write_file("untyped.json", R"({"id":"bundle--1","objects":[]})");
  // Only the case of the type differs, so the bundle check is expected to be case-sensitive.
  box.write_file("capital.json", R"({"type":"Bundle","objects":[]})");
  struct Case {
    std::vector<std::string> args;
    std::string error; // from "Error: " to the end of the report
  };
  // The database file is expected under its full sandbox path, while the other files are named as
  // they were given.
  const std::vector<Case> cases = {
      {{"--db", "missing/ti.db", "stats"},
       "unable to open database file: " + (box.dir() / "missing" / "ti.db").string() + "\n"},
      {{"ioc-import", "missing.txt", "1"}, "No such file or directory: missing.txt\n"},
      {{"ingest-other", "--dir", "rules", "--kind", "yara"}, "stream did not contain valid UTF-8: rules/latin1.yar\n"},
      {{"summarize-one", "999"}, "Query returned no rows: no item with item_id=999\n"},
      {{"ioc-add", "203.0.113.9", "ip", "999"}, "FOREIGN KEY constraint failed: no item with item_id=999\n"},
      {{"add-tag", "--item-url", "https://nowhere.example/", "--name", "X"},
       "Query returned no rows: no item with item_url=https://nowhere.example/\n"},
      {{"ingest", "--feeds", "bad.yaml"},
       "feeds: invalid type: string \"just-one-url\", expected a sequence at line 1 column 8 in 'bad.yaml'\n"},
      {{"ingest-single-feed", stub.url("/page.html")},
       "parse failed: " + stub.url("/page.html") +
           "\n\nCaused by:\n    not a feed document: document element <html>\n"},
      {{"ingest-stix", "untyped.json"}, "parse STIX JSON: untyped.json\n\nCaused by:\n    missing field `type`\n"},
      {{"ingest-stix", "capital.json"}, "Not a STIX bundle (type != bundle): capital.json\n"},
      {{"ingest-pdf-url", "--url", stub.url("/page.html")},
       "PDF text extraction failed: " + stub.url("/page.html") +
           "\n\nCaused by:\n    the file is not a readable PDF document\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = box.run(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args[0];
    // ends_with allows earlier output on stderr but requires the error to come last.
    EXPECT_TRUE(run.err.ends_with("Error: " + c.error)) << run.err;
  }
}

} // namespace
} // namespace cti::test
