/*
 * Tests the Unit 42 path: the script-line check, the order and acceptance of AMP fetches, and how
 * extract_unit42 chooses among the given text, the page's summary, the AMP summary and regex text.
 * FakeFetcher answers from a map and records every URL, so each case also checks how many requests
 * were made. The last test sends the same path through a real HTTP client to a local stub server.
 * There it checks the request targets in place of the fake's record.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extractor/unit42.hpp"
#include "http_stub.hpp"
#include "net/http_client.hpp"

namespace cti::extractor {
namespace {

// Marks the test failed, without aborting it, when the text does not parse, and then returns a
// default Url.
net::Url url_of(std::string_view text) {
  auto url = net::parse_url(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : net::Url{};
}

// A fetcher that answers from a table (404 for anything else; a missing status is a transport
// failure) and records every URL asked for.
struct FakeFetcher {
  struct Answer {
    // An empty status makes the fetcher return a failure instead of a response.
    std::optional<long> status;
    std::string body;
  };
  std::map<std::string, Answer> answers;
  // Every URL asked for, in order, including those answered with 404.
  std::vector<std::string> requested;

  PageFetcher fetcher() {
    // The lambda captures `this`, so the FakeFetcher must outlive every PageFetcher taken from it.
    return [this](const std::string& url) -> Result<net::Response> {
      requested.push_back(url);
      const auto it = answers.find(url);
      if (it == answers.end()) {
        return net::Response{404, url, {}, "not found"};
      }
      if (!it->second.status) {
        return fail("error sending request");
      }
      return net::Response{*it->second.status, url, {}, it->second.body};
    };
  }
};

// k_amp, k_amp_query and k_amp_output are what fetch_article_html builds from k_post: the trailing
// slash is dropped, then each suffix is appended.
const std::string k_post = "https://unit42.paloaltonetworks.com/new-loader/";
const std::string k_amp = "https://unit42.paloaltonetworks.com/new-loader/amp/";
const std::string k_amp_query = "https://unit42.paloaltonetworks.com/new-loader?amp";
const std::string k_amp_output = "https://unit42.paloaltonetworks.com/new-loader?output=amp";

// A page of inline script only.
const std::string k_shell_page = "<html><script>var webData = {}; document.title = 'x';</script></html>";
// The text given alongside k_shell_page in the extract cases: the script's contents, with no
// heading or article text of its own.
const std::string k_shell_text = "var webData = {}; document.title = 'x';";

std::string summary_page(const std::string& summary) {
  // html_to_text_blocks returns the paragraph after the heading and stops at "Additional
  // Resources". The "<html amp" opening also makes this page acceptable as an AMP answer.
  return "<html amp><body><h2>Executive Summary</h2><p>" + summary + "</p><p>Additional Resources</p></body></html>";
}

// A page with no summary heading that the regex extractor still reads (over 120 letters).
const std::string k_plain_article =
    "<html amp><p>Attackers sent a phishing message to the finance team, and the attachment dropped a loader that "
    "fetched a second stage from a compromised server.</p></html>";
// k_plain_article has no summary heading, so only the regex extractor yields this text; its "<html
// amp" opening also makes it an accepted AMP page.
const std::string k_plain_text =
    "Attackers sent a phishing message to the finance team, and the attachment dropped a loader that fetched a "
    "second stage from a compromised server.";

TEST(Unit42, LooksLikeScriptLine) {
  const std::string prose =
      "Researchers saw the document. It described how the loader reads the victim's settings before it connects "
      "to the command server.";
  struct Case {
    std::string name;
    std::string text;
    bool expected;
  };
  // Traced: "var " plus 37 'a' plus 59 '0' is 100 bytes with 40 letters, a ratio of 0.40, under
  // 0.45. With 42 'a' there are 45 letters, exactly 0.45, not under. In "799 '1' + é" the é is the
  // 800th character, so "var x" falls outside the sample. With 796 '1', "var " fills characters
  // 797 to 800.
  const std::vector<Case> cases = {
      {"prose that mentions document.", prose, false},
      {"var with 40 letters in 100 bytes", "var " + std::string(37, 'a') + std::string(59, '0'), true},
      {"var with 45 letters in 100 bytes", "var " + std::string(42, 'a') + std::string(54, '0'), false},
      {"a marker after the 800th character", std::string(800, '1') + "var x = 1;", false},
      {"the sample counts characters, not bytes", std::string(799, '1') + "é" + "var x", false},
      {"a marker inside the sample", std::string(796, '1') + "var x", true},
      {"no marker at all", "{{}} ;;; 1234", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_like_script_line(c.text), c.expected) << c.name;
  }
}

TEST(Unit42, AmpCandidatesInOrderAtMostThree) {
  FakeFetcher fake;
  // With no answers every candidate gets a 404, so all three are tried, in order. Both slashes of
  // k_post + "/" are dropped before the suffixes are added.
  EXPECT_EQ(fetch_article_html(fake.fetcher(), url_of(k_post + "/")), std::nullopt);
  EXPECT_EQ(fake.requested, (std::vector<std::string>{k_amp, k_amp_query, k_amp_output}));

  FakeFetcher with_query;
  EXPECT_EQ(fetch_article_html(with_query.fetcher(), url_of("https://unit42.paloaltonetworks.com/p?id=7")),
            std::nullopt);
  // The suffixes are appended to the whole href, query included, so "?amp" follows "?id=7"
  // unchanged.
  EXPECT_EQ(with_query.requested, (std::vector<std::string>{"https://unit42.paloaltonetworks.com/p?id=7/amp/",
                                                            "https://unit42.paloaltonetworks.com/p?id=7?amp",
                                                            "https://unit42.paloaltonetworks.com/p?id=7?output=amp"}));
}

TEST(Unit42, AmpAcceptance) {
  struct Case {
    std::string name;
    std::map<std::string, FakeFetcher::Answer> answers;
    std::optional<std::string> expected;
    std::size_t requests;
  };
  // Requests stop at the first accepted page. 5000 bytes is not over the limit, but 5001 is. A 500
  // answer is skipped despite its marker. A 204 counts as success.
  const std::vector<Case> cases = {
      {"404 then an AMP page", {{k_amp_query, {200, "<html amp><p>x</p></html>"}}}, "<html amp><p>x</p></html>", 2},
      {"a transport failure then an amp- element",
       {{k_amp, {std::nullopt, ""}}, {k_amp_query, {200, "<amp-img>"}}},
       "<amp-img>",
       2},
      {"a 5000-byte page is refused, 5001 bytes are taken",
       {{k_amp, {200, std::string(5000, 'x')}}, {k_amp_query, {200, std::string(5001, 'y')}}},
       std::string(5001, 'y'),
       2},
      {"a marker in an error page does not count",
       {{k_amp, {500, "<html amp>"}}, {k_amp_output, {200, "<amp-ad>"}}},
       "<amp-ad>",
       3},
      {"the first accepted page stops the search", {{k_amp, {204, "<amp-x>"}}}, "<amp-x>", 1},
      {"nothing accepted", {{k_amp, {200, "<html>small</html>"}}}, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFetcher fake;
    fake.answers = c.answers;
    EXPECT_EQ(fetch_article_html(fake.fetcher(), url_of(k_post)), c.expected);
    EXPECT_EQ(fake.requested.size(), c.requests);
  }
}

TEST(Unit42, ExtractChoosesTheText) {
  struct Case {
    std::string name;
    std::string url;
    std::string text;
    std::string page;
    std::map<std::string, FakeFetcher::Answer> answers;
    std::string expected;
    std::size_t requests;
  };
  // Readable text may only give way to a summary, the page's own first, with no request. Blank
  // text goes to the AMP page first (summary, then regex text), then to the page's summary and
  // regex text. Three requests mean no AMP page was accepted.
  const std::vector<Case> cases = {
      {"readable text gives way to the page's summary, no request",
       k_post,
       "Readable given text.",
       summary_page("Page summary."),
       {},
       "Page summary.",
       0},
      {"a script shell is replaced by the AMP summary",
       k_post,
       k_shell_text,
       k_shell_page,
       {{k_amp, {200, summary_page("AMP summary.")}}},
       "AMP summary.",
       1},
      {"blank text asks for the AMP page before the page itself",
       k_post,
       "  \n ",
       summary_page("Page summary."),
       {{k_amp_query, {200, summary_page("AMP summary.")}}},
       "AMP summary.",
       2},
      {"blank text takes the regex text of the AMP page",
       k_post,
       "",
       summary_page("Page summary."),
       {{k_amp, {200, k_plain_article}}},
       k_plain_text,
       1},
      {"no AMP page: the page's own summary", k_post, "", summary_page("Page summary."), {}, "Page summary.", 3},
      {"no AMP page: the page's regex text", k_post, "", k_plain_article, {}, k_plain_text, 3},
      {"nothing anywhere: the text comes back", k_post, k_shell_text, k_shell_page, {}, k_shell_text, 3},
      {"readable text and a page without summary: the AMP summary",
       k_post,
       "Readable given text.",
       k_plain_article,
       {{k_amp, {200, summary_page("AMP summary.")}}},
       "AMP summary.",
       1},
      {"readable text never takes regex text",
       k_post,
       "Readable given text.",
       k_plain_article,
       {{k_amp, {200, k_plain_article}}},
       "Readable given text.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFetcher fake;
    fake.answers = c.answers;
    EXPECT_EQ(extract_unit42(c.text, fake.fetcher(), url_of(c.url), c.page), c.expected);
    EXPECT_EQ(fake.requested.size(), c.requests);
  }
}

// The same road over HTTP: the stand-in counts what it is asked for.
TEST(Unit42, AScriptShellIsReplacedByItsAmpTextOverHttp) {
  test::HttpStub stub;
  // The handler can run on a server thread, so `targets` is locked both when it is filled and when
  // it is read at the end.
  std::mutex mutex;
  std::vector<std::string> targets;
  stub.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      targets.push_back(req.target);
    }
    // Only "/new-loader?amp" is served; "/new-loader/amp/" gets 404, so the third suffix is never
    // requested.
    if (req.path == "/new-loader" && req.has_param("amp")) {
      res.set_content(summary_page("Served AMP summary."), "text/html; charset=utf-8");
    } else {
      res.status = 404;
    }
  });
  stub.start();
  net::ClientSettings settings;
  settings.user_agent = "test";
  auto client = net::HttpClient::create(settings);
  ASSERT_TRUE(client);
  // The article's own address, with the site's origin served by the stand-in.
  const std::string origin = "https://unit42.paloaltonetworks.com";
  // Keeps what follows the Unit 42 origin (path and query) and puts it behind the stub's address,
  // so every request reaches the local server.
  const PageFetcher fetch = [&](const std::string& url) {
    return client->get(stub.url("") + url.substr(origin.size()));
  };

  EXPECT_EQ(extract_unit42(k_shell_text, fetch, url_of(k_post), k_shell_page), "Served AMP summary.");
  std::lock_guard lock(mutex);
  EXPECT_EQ(targets, (std::vector<std::string>{"/new-loader/amp/", "/new-loader?amp"}));
}

} // namespace
} // namespace cti::extractor
