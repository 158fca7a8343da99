// Answers an attacker's server may give: bodies far beyond their limit, a download trickled a
// byte at a time, control characters meant for the analyst's terminal; and several processes
// storing one feed at the same moment.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "quick_waits.hpp"
#include "sandbox.hpp"
#include "text/utf8.hpp"

namespace cti::test {
namespace {

using namespace std::chrono_literals;

// `size` zero bytes, gzip-compressed: about a thousandth of `size` on the wire.
std::string gzip_of_zeros(std::size_t size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(std::size_t{1} << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::size_t left = size; left > 0 || stream.avail_in > 0;) {
    if (stream.avail_in == 0) {
      const std::size_t chunk = std::min(left, zeros.size());
      stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
      stream.avail_in = static_cast<uInt>(chunk);
      left -= chunk;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int state = deflate(&stream, Z_FINISH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (state == Z_STREAM_END) {
      break;
    }
  }
  deflateEnd(&stream);
  return out;
}

// 64 MiB once decoded, four times the page limit; compressed at its first use only.
const std::string& bomb() {
  static const std::string compressed = gzip_of_zeros(std::size_t{64} << 20);
  return compressed;
}

std::string hostile_article_page(int n) {
  return "<html><head><title>Article " + std::to_string(n) +
         "</title></head><body><article><p>Researchers saw "
         "the loader number " +
         std::to_string(n) + " reach its server at 45.77.1." + std::to_string(n + 1) +
         " during the intrusion.</p></article></body></html>";
}

// No control character but tab and line feed (C0, DEL, C1), and nothing that is not UTF-8.
testing::AssertionResult terminal_clean(const std::string& text) {
  if (!text::is_valid_utf8(text)) {
    return testing::AssertionFailure() << "not UTF-8: " << text;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c0 = byte < 0x20 && byte != '\t' && byte != '\n';
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c0 || byte == 0x7F || c1) {
      return testing::AssertionFailure() << "control character at " << i << " in: " << text;
    }
  }
  return testing::AssertionSuccess();
}

class HostileInput : public ::testing::Test {
protected:
  void SetUp() override {
    auto& s = stub_.server();
    s.Get(R"(/a/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(hostile_article_page(std::stoi(req.matches[1])), "text/html");
    });
    for (const std::string path : {"/bomb", "/bomb.xml"}) {
      s.Get(path, [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb(), "text/html");
      });
    }
    s.Get("/feed.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<rss version=\"2.0\"><channel><title>Bomb Lab</title><item><title>Bomb</title><link>" +
                          stub_.url("/bomb") + "</link></item><item><title>One</title><link>" + stub_.url("/a/1") +
                          "</link></item></channel></rss>",
                      "application/rss+xml");
    });
    s.Get("/nested.html", [](const httplib::Request&, httplib::Response& res) {
      std::string page = "<html><body>";
      while (page.size() < (std::size_t{16} << 20) - 100) {
        page += "<div>";
      }
      res.set_content(page + "<p>The loader reached 45.77.1.2 on every host.</p></body></html>", "text/html");
    });
    // Within the tag budget, but its 300 open formatting elements are built again in each of
    // 100,000 paragraphs: 30 million nodes, unbound.
    s.Get("/rebuilt.html", [](const httplib::Request&, httplib::Response& res) {
      std::string page = "<html><body><p>";
      for (int i = 0; i < 300; ++i) {
        page += "<b id=b" + std::to_string(i) + ">";
      }
      page += "The loader reached 45.77.1.2 on every host.</p>";
      for (int i = 0; i < 100'000; ++i) {
        page += "<p>x</p>";
      }
      res.set_content(page + "</body></html>", "text/html");
    });
    // Lists nested 200 deep, each item three words of its own above 1 MB of text: each item's text
    // holds all of it.
    s.Get("/lists.html", [](const httplib::Request&, httplib::Response& res) {
      std::string page = "<html><body>";
      for (int i = 0; i < 200; ++i) {
        page += "<ul><li>list level " + std::to_string(i) + " ";
      }
      for (int i = 0; i < 200'000; ++i) {
        page += "word ";
      }
      res.set_content(page + "</body></html>", "text/html");
    });
    s.Get("/nested.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<rss version=\"2.0\"><channel><title>Deep Lab</title><item><title>Deep</title><link>" +
                          stub_.url("/nested.html") + "</link></item></channel></rss>",
                      "application/rss+xml");
    });
    s.Get("/endless.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/pdf", [](std::size_t, httplib::DataSink& sink) {
        const std::string chunk(1 << 16, '%');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/trickle.pdf", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/pdf", [this](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(100ms); // ten bytes a second, far below the least speed kept
        return !stopping_ && sink.write("%", 1);
      });
    });
    // A TAXII server whose objects page nests 50,000 deep after an object that reads well.
    s.Get("/taxii/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"title":"deep"})", "application/taxii+json;version=2.1");
    });
    s.Get("/taxii/api/collections/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"collections":[{"id":"c","title":"C"}]})", "application/taxii+json;version=2.1");
    });
    s.Get("/taxii/api/collections/c/objects/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"objects":[{"type":"indicator","id":"indicator--1"},)" + deep_json() + "]}",
                      "application/taxii+json;version=2.1");
    });
    stub_.start();
  }
  void TearDown() override { stopping_ = true; }

  static std::string deep_json() { return std::string(50'000, '[') + std::string(50'000, ']'); }

  std::string text(const std::string& sql) {
    auto db = db::Db::open(sandbox_.db_path().string());
    return db->query_row(sql, [](db::Stmt& s) { return s.get_text(0); }).value_or("<none>");
  }

  std::atomic<bool> stopping_{false};
  Sandbox sandbox_;
  HttpStub stub_;
};

TEST_F(HostileInput, APageBeyondTheHtmlParsersBudgetIsRefused) {
  // 16 MiB of nested elements: 3.3 million, where the parser reads 400,000 (about 220 MB of tree).
  const std::string refused = "Error: the page holds more than 400000 tags and attributes, more than the HTML "
                              "parser reads\n";
  const RunResult page = sandbox_.run({"ingest-single", stub_.url("/nested.html")});
  EXPECT_EQ(page.exit_code, 1);
  EXPECT_TRUE(page.err.ends_with(refused)) << page.err;
#if !defined(CTI_SANITIZED_ADDRESS) // an address-space limit leaves no room for the sanitizer's shadow
  const RunResult limited = sandbox_.run_limited({.file_bytes = std::nullopt, .memory_bytes = std::uint64_t{800} << 20},
                                                 {"ingest-single", stub_.url("/nested.html")});
  EXPECT_EQ(limited.exit_code, 1); // never a signal
  EXPECT_TRUE(limited.err.ends_with(refused)) << limited.err;
#endif
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM items"), "0");

  // On a feed, the page is told and its entry stored without it.
  sandbox_.write_file("nested.yaml", "feeds:\n  - \"" + stub_.url("/nested.xml") + "\"\n");
  const RunResult feed = sandbox_.run({"ingest", "--feeds", "nested.yaml"});
  EXPECT_EQ(feed.exit_code, 0) << feed.err;
  EXPECT_TRUE(contains(feed.err, "[!] page not read: " + stub_.url("/nested.html") + " -> the page holds more than"))
      << feed.err;
  EXPECT_EQ(text("SELECT title || '|' || content FROM items"), "Deep|");
}

// Pages within the tag budget that cost the parser's tree, or the reading of their text, many
// times their tags: read within the memory of any other page, never ending with a signal.
TEST_F(HostileInput, PagesThatOutgrowTheirTagsAreReadWithinAnAddressSpaceLimit) {
  const struct {
    std::string path;
    std::string check; // SQL giving "1" when the page's text was stored
  } pages[] = {
      {"/rebuilt.html", "SELECT CAST(count(*) AS TEXT) FROM items "
                        "WHERE content = 'The loader reached 45.77.1.2 on every host.'"},
      {"/lists.html",
       "SELECT CAST(count(*) AS TEXT) FROM items WHERE instr(content, 'list level 0 list level 1 list level 2') > 0"},
  };
  for (const auto& page : pages) {
#if !defined(CTI_SANITIZED_ADDRESS) // an address-space limit leaves no room for the sanitizer's shadow
    const RunResult run = sandbox_.run_limited({.file_bytes = std::nullopt, .memory_bytes = std::uint64_t{800} << 20},
                                               {"ingest-single", stub_.url(page.path)});
#else
    const RunResult run = sandbox_.run({"ingest-single", stub_.url(page.path)});
#endif
    EXPECT_EQ(run.exit_code, 0) << page.path << ": " << run.err;
    EXPECT_EQ(text(page.check), "1") << page.path;
  }
}

// JSON nested far deeper than any real document, from a server or a file: refused with a clear
// error before the reader's stack can run out, and nothing of the document is stored.
TEST_F(HostileInput, JsonNestedFiftyThousandDeepEndsTheCommandAndStoresNothing) {
  const RunResult pull =
      sandbox_.run({"taxii-ingest", "--server", stub_.url("/taxii/"), "--api-root", "api/", "--db-path", "pulled.db"});
  EXPECT_EQ(pull.exit_code, 1);
  EXPECT_TRUE(contains(pull.err, "Error: JSON decode failed for " + stub_.url("/taxii/api/collections/c/objects/") +
                                     ": JSON nested deeper than 512 levels\n"))
      << pull.err.substr(0, 400);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.dir() / "pulled.db"));

  sandbox_.write_file("deep.json",
                      R"({"type":"bundle","objects":[{"type":"malware","name":"Emotet"},)" + deep_json() + "]}");
  const RunResult import = sandbox_.run({"ingest-stix", "deep.json"});
  EXPECT_EQ(import.exit_code, 1);
  EXPECT_TRUE(
      import.err.ends_with("Error: parse STIX JSON: deep.json\n\nCaused by:\n    JSON nested deeper than 512 levels\n"))
      << import.err;
  EXPECT_EQ(text("SELECT count(*) || '' FROM items"), "0");
  EXPECT_EQ(text("SELECT count(*) || '' FROM tags"), "0");
}

TEST_F(HostileInput, ABodyBeyondItsLimitFailsItsFetchAndTheRestGoesOn) {
  const std::string bomb = stub_.url("/bomb");
  const RunResult page = sandbox_.run({"ingest-single", bomb});
  EXPECT_EQ(page.exit_code, 1);
  EXPECT_TRUE(page.err.ends_with("Error: response body larger than 16 MiB for url (" + bomb + ")\n")) << page.err;

  sandbox_.write_file("f.yaml",
                      "feeds:\n  - \"" + stub_.url("/bomb.xml") + "\"\n  - \"" + stub_.url("/feed.xml") + "\"\n");
  const RunResult run = sandbox_.run({"ingest", "--feeds", "f.yaml", "--sources", "none.yaml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "[ingest-all] fetch_and_parse failed for " + stub_.url("/bomb.xml") +
                                    ": response body larger than 16 MiB for url (" + stub_.url("/bomb.xml") + ")\n"))
      << run.err;
  EXPECT_TRUE(contains(run.err, "[!] read body failed: " + bomb + " -> response body larger than 16 MiB for url (" +
                                    bomb + ")\n"))
      << run.err;
  EXPECT_TRUE(contains(run.out, "[ingest-all] Bomb Lab\n")) << run.out;
  EXPECT_EQ(text("SELECT content FROM items WHERE item_url = '" + bomb + "'"), "");
  EXPECT_TRUE(contains(text("SELECT content FROM items WHERE item_url = '" + stub_.url("/a/1") + "'"), "45.77.1.2"));
}

TEST_F(HostileInput, AnEndlessReportEndsAtItsLimit) {
  const std::string url = stub_.url("/endless.pdf");
  const RunResult run = sandbox_.run({"ingest-pdf-url", "--url", url});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.ends_with("Error: response body larger than 256 MiB for url (" + url + ")\n")) << run.err;
  EXPECT_EQ(text("SELECT count(*) || '' FROM items"), "0");
}

// Waits for real: the download speed is judged over a minute.
TEST_F(HostileInput, ATrickledReportIsAbortedOnceItStalls) {
  const std::string url = stub_.url("/trickle.pdf");
  const Sandbox quick(quick_console());
  const auto started = std::chrono::steady_clock::now();
  const RunResult run = quick.run({"ingest-pdf-url", "--url", url});
  // The trickle never ends: the download is given up once it has stalled that long.
  EXPECT_GE(std::chrono::steady_clock::now() - started, quick::pdf_stall);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(contains(run.err,
                       "Error: error reading response body for url (" + url + "): operation timed out\n\nCaused by:\n"))
      << run.err;
}

TEST_F(HostileInput, ControlCharactersFromOutsideNeverReachTheTerminal) {
  // Retitle the window, ring the bell, CSI as a C1 character, clear the screen, a next line.
  const std::string feed_title = "Lab \x1B]0;pwned\x07 \xC2\x9B"
                                 "31m";
  const std::string entry_title = "Entry \x1B[2J one\xC2\x85";
  stub_.server().Get("/hostile.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"https://jsonfeed.org/version/1.1","title":"Lab \u001b]0;pwned\u0007 \u009b31m",)"
                    R"("items":[{"id":"1","url":")" +
                        stub_.url("/a/1") +
                        R"(","title":"Entry \u001b[2J one\u0085"},)"
                        R"({"id":"2","url":")" +
                        stub_.url("/a/") + R"(\u001b[31m2","title":"two"}]})",
                    "application/feed+json");
  });
  sandbox_.write_file("f.yaml", "feeds:\n  - \"" + stub_.url("/hostile.json") + "\"\n");
  const RunResult single = sandbox_.run({"ingest-single-feed", stub_.url("/hostile.json")});
  const RunResult all = sandbox_.run({"ingest", "--feeds", "f.yaml", "--sources", "none.yaml"});
  const RunResult list = sandbox_.run({"list"});
  for (const RunResult* run : {&single, &all, &list}) {
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_TRUE(terminal_clean(run->out));
    EXPECT_TRUE(terminal_clean(run->err));
  }
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_TRUE(contains(single.out, "[+] Ingested: Lab " + r + "]0;pwned" + r + " " + r + "31m\n")) << single.out;
  EXPECT_TRUE(contains(single.err, "[!] fetch failed: " + stub_.url("/a/" + r + "[31m2"))) << single.err;
  EXPECT_TRUE(contains(list.out, "Entry " + r + "[2J one" + r)) << list.out;
  // What is stored keeps every byte.
  EXPECT_EQ(text("SELECT title FROM items WHERE item_url = '" + stub_.url("/a/1") + "'"), entry_title);
  EXPECT_EQ(text("SELECT source FROM items WHERE item_url = '" + stub_.url("/a/1") + "'"), feed_title);
}

TEST_F(HostileInput, EightProcessesStoringOneFeedStoreEachItemOnce) {
  constexpr int k_entries = 30;
  std::string items;
  for (int i = 0; i < k_entries; ++i) {
    items += "<item><title>Post " + std::to_string(i) + "</title><link>" + stub_.url("/a/" + std::to_string(i)) +
             "</link></item>";
  }
  stub_.server().Get("/race.xml", [items](const httplib::Request&, httplib::Response& res) {
    res.set_content("<rss version=\"2.0\"><channel><title>Race</title>" + items + "</channel></rss>",
                    "application/rss+xml");
  });
  ASSERT_EQ(sandbox_.run({"stats"}).exit_code, 0); // the database exists before the race

  for (const RunResult& result : sandbox_.run_together(8, {"ingest-single-feed", stub_.url("/race.xml")})) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(contains(result.err, "UNIQUE constraint failed")) << result.err;
  }
  EXPECT_EQ(text("SELECT count(*) || ' ' || count(DISTINCT item_url) FROM items"),
            std::to_string(k_entries) + " " + std::to_string(k_entries));
}

} // namespace
} // namespace cti::test
