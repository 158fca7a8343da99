// One feed, both feed commands: `ingest` (its feed tasks) and `ingest-single-feed` decode a feed
// alike and store each entry under the link its page was fetched from, with what that page holds.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

// The page of `name`: an article of more than sixty words naming its own DLL and holding its own
// YARA rule, so that the item's text, observables and rules each tell which page they came from.
std::string page_of(const std::string& name) {
  std::string words;
  for (int i = 0; i < 65; ++i) {
    words += "word" + std::to_string(i) + " ";
  }
  return "<html><head><title>Page " + name + "</title></head><body><article><h1>Page " + name + "</h1><p>This is the " +
         name + " page. " + words + "</p><p>The loader ran rundll32.exe C:\\Users\\Public\\" + name +
         ".dll,Start on each host.</p><p>rule Page_" + name + " { strings: $s = \"" + name +
         "\" condition: $s }</p></article></body></html>";
}

using Rows = std::vector<std::vector<std::string>>;

class FeedRoads : public ::testing::Test {
protected:
  void SetUp() override {
    stub_.server().Get(R"(/p/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(page_of(req.matches[1]), "text/html");
    });
  }

  void serve(const std::string& path, std::string body, std::string type) {
    stub_.server().Get(path, [body = std::move(body), type = std::move(type)](
                                 const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
  }

  std::string page(const std::string& name) { return stub_.url("/p/" + name); }

  // Each command's run over `feeds`, in a store of its own: what each stored, by `sql`, with the
  // stand-in's address left out.
  std::vector<Rows> both_roads(const std::vector<std::string>& feeds, const std::string& sql) {
    std::vector<Rows> stored;
    {
      const Sandbox box;
      std::string list = "feeds:\n";
      for (const auto& feed : feeds) {
        list += "  - \"" + stub_.url(feed) + "\"\n";
      }
      box.write_file("f.yaml", list);
      const RunResult run = box.run({"ingest", "--feeds", "f.yaml"});
      EXPECT_EQ(run.exit_code, 0) << run.err;
      stored.push_back(rows(box, sql));
    }
    const Sandbox box;
    for (const auto& feed : feeds) {
      const RunResult run = box.run({"ingest-single-feed", stub_.url(feed)});
      EXPECT_EQ(run.exit_code, 0) << feed << ": " << run.err;
    }
    stored.push_back(rows(box, sql));
    return stored;
  }

  Rows rows(const Sandbox& box, const std::string& sql) {
    auto db = db::Db::open(box.db_path().string()).value();
    auto stmt = db.prepare(sql).value();
    Rows out;
    while (stmt.step().value()) {
      std::vector<std::string> row;
      for (int i = 0; i < stmt.column_count(); ++i) {
        std::string value = stmt.get_opt_text(i).value().value_or("NULL");
        for (std::size_t at = value.find(stub_.url("")); at != std::string::npos; at = value.find(stub_.url(""))) {
          value.erase(at, stub_.url("").size());
        }
        row.push_back(std::move(value));
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  HttpStub stub_;
};

// Each entry's item is stored under the link its page came from (an Atom link without a relation
// being an alternate one), and the page's text, rule and observables go to that item.
TEST_F(FeedRoads, EachEntryIsStoredUnderTheLinkItsPageCameFrom) {
  stub_.start();
  const auto link = [&](const std::string& name, const std::string& attributes = "") {
    return "<link" + attributes + " href=\"" + page(name) + "\"/>";
  };
  const auto entry = [](const std::string& title, const std::string& inside) {
    return "<entry><title>" + title + "</title><id>tag:lab,2024:" + title + "</id>" + inside + "</entry>";
  };
  serve("/atom.xml",
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom Lab</title>" +
            entry("self then plain", link("e1self", " rel=\"self\"") + link("e1post")) +
            entry("alternate then self", link("e2alt", " rel=\"alternate\"") + link("e2self", " rel=\"self\"")) +
            entry("only self", link("e3self", " rel=\"self\"")) +
            entry("only enclosure", link("e4enc", " rel=\"enclosure\" type=\"audio/mpeg\"")) +
            entry("html among alternates",
                  link("e5rel", " rel=\"related\"") + link("e5pdf", " rel=\"alternate\" type=\"application/pdf\"") +
                      link("e5html", " rel=\"alternate\" type=\"text/html\" hreflang=\"en\"")) +
            "<entry><title>id only</title><id>" + page("e6id") + "</id></entry></feed>",
        "application/atom+xml");
  serve("/rss.xml",
        "<rss version=\"2.0\" xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel><title>RSS Lab</title>"
        "<item><title>self then link</title><atom:link rel=\"self\" href=\"" +
            page("e7self") + "\"/><link>" + page("e7post") +
            "</link></item>"
            "<item><title>permalink guid</title><guid>" +
            page("e8guid") +
            "</guid></item>"
            "<item><title>guid no permalink</title><guid isPermaLink=\"false\">" +
            page("e9guid") + "</guid></item></channel></rss>",
        "application/rss+xml");
  serve("/feed.json",
        R"({"version":"https://jsonfeed.org/version/1.1","title":"JSON Lab","items":[)"
        R"({"id":"10","title":"url and external","external_url":")" +
            page("e10ext") + R"(","url":")" + page("e10post") +
            R"("},{"id":"11","title":"external only","external_url":")" + page("e11ext") + R"("}]})",
        "application/feed+json");

  const auto stored_as = [](const std::string& title, const std::string& name) {
    return std::vector<std::string>{title, "/p/" + name, "1", "Page_" + name, name + ".dll"};
  };
  Rows expected = {
      stored_as("self then plain", "e1post"),
      stored_as("alternate then self", "e2alt"),
      stored_as("only self", "e3self"),
      stored_as("only enclosure", "e4enc"),
      stored_as("html among alternates", "e5html"),
      stored_as("id only", "e6id"),
      stored_as("self then link", "e7post"),
      stored_as("permalink guid", "e8guid"),
      stored_as("url and external", "e10post"),
      stored_as("external only", "e11ext"),
  };
  std::sort(expected.begin(), expected.end());
  // The item's text is its page's own when it holds the sentence naming the page of its URL.
  const std::string sql = "SELECT title, item_url, (instr(content, 'This is the ' || "
                          "substr(item_url, instr(item_url, '/p/') + 3) || ' page.') > 0) || '', "
                          "(SELECT group_concat(name) FROM artifacts WHERE item_id = items.id), "
                          "(SELECT group_concat(value) FROM item_observables WHERE item_id = items.id AND "
                          "kind = 'dll') FROM items ORDER BY title";
  const auto stored = both_roads({"/atom.xml", "/rss.xml", "/feed.json"}, sql);
  EXPECT_EQ(stored[0], expected) << "ingest";
  EXPECT_EQ(stored[1], expected) << "ingest-single-feed";
}

// The HTTP charset, else the byte-order mark, else the XML declaration: both commands read the
// same titles from the same feeds.
TEST_F(FeedRoads, BothCommandsDecodeAFeedAlike) {
  stub_.start();
  const std::string latin1 = "S\xe9"
                             "curit\xe9 \xe0 Paris";
  const std::string latin1_utf8 = "S\u00e9curit\u00e9 \u00e0 Paris";
  const std::string cp1251 = "\xc1\xe5\xe7\xee\xef\xe0\xf1\xed\xee\xf1\xf2\xfc";
  const std::string cp1251_utf8 = "\u0411\u0435\u0437\u043e\u043f\u0430\u0441\u043d\u043e\u0441\u0442\u044c";
  const auto rss = [&](const std::string& declaration, const std::string& title, const std::string& name) {
    return declaration + "<rss version=\"2.0\"><channel><title>" + title + " Lab</title><item><title>" + title +
           "</title><link>" + page(name) + "</link></item></channel></rss>";
  };
  const std::string latin1_declared = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  std::string utf16 = "\xFF\xFE";
  for (const char16_t unit : u"<rss><channel><title>\u00c9t\u00e9 Lab</title><item><title>\u00c9t\u00e9 "
                             u"\u0411\u0435\u0437</title><link>") {
    if (unit != 0) {
      utf16 += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    }
  }
  for (const char c : page("enc5") + "</link></item></channel></rss>") {
    utf16 += {c, '\0'};
  }
  serve("/latin1.xml", rss(latin1_declared, latin1, "enc1"), "application/xml");
  serve("/cp1251.xml",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>" +
            cp1251 + " Lab</title><entry><title>" + cp1251 + "</title><link href=\"" + page("enc2") +
            "\"/></entry></feed>",
        "application/xml");
  serve("/http.xml", rss("", cp1251, "enc3"), "application/rss+xml; charset=windows-1251");
  serve("/http-over-declaration.xml", rss(latin1_declared, cp1251, "enc4"), "text/xml; charset=\"windows-1251\"");
  serve("/utf16.xml", utf16, "application/xml");

  const Rows expected = {
      {latin1_utf8 + " Lab", latin1_utf8, "/p/enc1"},
      {cp1251_utf8 + " Lab", cp1251_utf8, "/p/enc2"},
      {cp1251_utf8 + " Lab", cp1251_utf8, "/p/enc3"},
      {cp1251_utf8 + " Lab", cp1251_utf8, "/p/enc4"},
      {"\u00c9t\u00e9 Lab", "\u00c9t\u00e9 \u0411\u0435\u0437", "/p/enc5"},
  };
  const auto stored =
      both_roads({"/latin1.xml", "/cp1251.xml", "/http.xml", "/http-over-declaration.xml", "/utf16.xml"},
                 "SELECT source, title, item_url FROM items ORDER BY item_url");
  EXPECT_EQ(stored[0], expected) << "ingest";
  EXPECT_EQ(stored[1], expected) << "ingest-single-feed";
}

// Wrap hints draw nothing in the feed's own text: its titles on both commands, and the summary and
// body that `ingest` reads for an entry whose page cannot be read, where a <wbr>, a soft hyphen or
// a zero-width space (as characters or references) stood inside a digest or a URL.
TEST_F(FeedRoads, WrapHintsDrawNothingInTheFeedsOwnText) {
  stub_.start();
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string other = "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
  // The summary escapes its markup; the body is a CDATA section of it.
  const std::string summary =
      "&lt;p&gt;The gate is https://kestrel-&lt;wbr&gt;feedgate.net/&lt;wbr&gt;b.php, the hash " +
      digest.substr(0, 32) + "&lt;wbr&gt;" + digest.substr(32) + ".&lt;/p&gt;";
  const std::string body = "<p>Also https://kestrel-&#8203;cdata.net/c.php and " + other.substr(0, 30) + "&shy;" +
                           other.substr(30) + " in the body.</p>";
  serve("/hinted.xml",
        "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">"
        "<channel><title>La&#173;b</title><item><title>Kes&#173;trel loa&#xAD;der&#8203;s</title><link>" +
            page("wrap") + "</link></item><item><title>Gone</title><link>" + stub_.url("/gone.html") +
            "</link><description>" + summary + "</description><content:encoded><![CDATA[" + body +
            "]]></content:encoded></item></channel></rss>",
        "application/rss+xml");
  const auto titles = both_roads({"/hinted.xml"}, "SELECT source, title FROM items WHERE item_url LIKE '%/p/wrap'");
  EXPECT_EQ(titles[0], (Rows{{"Lab", "Kestrel loaders"}})) << "ingest";
  EXPECT_EQ(titles[1], (Rows{{"Lab", "Kestrel loaders"}})) << "ingest-single-feed";

  const Sandbox box;
  box.write_file("f.yaml", "feeds:\n  - \"" + stub_.url("/hinted.xml") + "\"\n");
  const RunResult run = box.run({"ingest", "--feeds", "f.yaml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(rows(box, "SELECT type, value FROM iocs WHERE type IN ('md5', 'sha256', 'url') ORDER BY 1, 2"),
            (Rows{{"sha256", other},
                  {"sha256", digest},
                  {"url", "https://kestrel-cdata.net/c.php"},
                  {"url", "https://kestrel-feedgate.net/b.php"}}));
}

} // namespace
} // namespace cti::test
