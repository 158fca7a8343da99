// Stand-in news sites for bench/ingest_run.sh: serves RSS feeds of ENTRIES entries each
// (any /feed/<n>.xml) on 127.0.0.1 and an article page of about 40 KB of HTML behind every entry, with the head,
// navigation, scripts, sidebar and footer of a real news page and indicators in its text.
// Prints the port on the first line of standard output and serves until it is stopped.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <httplib.h>

namespace {

constexpr const char* k_words[] = {
    "threat", "actors", "deployed", "a", "new", "loader", "that", "targets", "financial", "institutions", "in",
    "several", "regions", "the", "campaign", "relies", "on", "phishing", "messages", "with", "malicious",
    "attachments", "researchers", "observed", "lateral", "movement", "through", "remote", "services", "and",
    "credential", "dumping", "before", "ransomware", "was", "executed", "across", "the", "network", "operators",
    "used", "scheduled", "tasks", "for", "persistence", "while", "exfiltrating", "data", "to", "cloud", "storage",
};

std::string sentence(std::mt19937& rng, int words) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(k_words) - 1);
  std::string out;
  for (int i = 0; i < words; ++i) {
    out += k_words[pick(rng)];
    out += i + 1 < words ? " " : ". ";
  }
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string hex(std::mt19937& rng, int digits) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) {
    out += k_hex[rng() % 16];
  }
  return out;
}

std::string article(int feed, int entry) {
  std::mt19937 rng(static_cast<unsigned>(feed * 100003 + entry));
  std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Campaign " +
                     std::to_string(feed) + "-" + std::to_string(entry) + "</title>";
  for (int i = 0; i < 30; ++i) {
    page += "<meta property=\"og:tag" + std::to_string(i) + "\" content=\"" + sentence(rng, 6) + "\">";
  }
  page += "<style>";
  for (int i = 0; i < 80; ++i) {
    page += ".c" + std::to_string(i) + "{margin:0 auto;padding:4px 8px;color:#333;font:14px/1.4 sans-serif}";
  }
  page += "</style><script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments);}"
          "var ajax_url='/wp-admin/admin-ajax.php';var cfg={site:'news',ids:[1,2,3,4,5,6,7,8]};</script></head><body>"
          "<header><nav><ul>";
  for (int i = 0; i < 60; ++i) {
    page += "<li><a href=\"/section/" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a></li>";
  }
  page += "</ul></nav></header><main><article><h1>" + sentence(rng, 8) + "</h1><div class=\"entry-content\">";
  for (int p = 0; p < 36; ++p) {
    page += "<p>" + sentence(rng, 18) + sentence(rng, 14) + sentence(rng, 20);
    if (p % 3 == 0) {
      page += "The implant contacted 185." + std::to_string(rng() % 200 + 20) + "." + std::to_string(rng() % 250) +
              "." + std::to_string(rng() % 250 + 1) + " and hxxp://update-" + hex(rng, 6) + "[.]com/gate.php. ";
    }
    if (p % 4 == 1) {
      page += "The dropper has SHA-256 " + hex(rng, 64) + " and MD5 " + hex(rng, 32) + ". ";
    }
    page += "</p>";
  }
  page += "<pre>rule Loader_" + std::to_string(entry) + " { strings: $a = \"" + hex(rng, 16) +
          "\" condition: $a }</pre></div></article><aside class=\"sidebar\">";
  for (int i = 0; i < 40; ++i) {
    page += "<div class=\"widget\"><a href=\"/story/" + std::to_string(i) + "\">" + sentence(rng, 7) + "</a></div>";
  }
  page += "</aside></main><footer>";
  for (int i = 0; i < 30; ++i) {
    page += "<a href=\"/legal/" + std::to_string(i) + "\">" + sentence(rng, 3) + "</a>";
  }
  page += "<script>(function(){var s=document.createElement('script');s.src='/ads.js';document.body.appendChild(s);})();"
          "</script></footer></body></html>";
  return page;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ENTRIES\n", argv[0]);
    return 2;
  }
  const int entries = std::atoi(argv[1]);
  httplib::Server server;
  // As production servers answer: no Nagle delay between head and body, and no compression at
  // the library's slowest brotli level, which would time this server instead of the client.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    return 1;
  }
  server.Get(R"(/feed/(\d+)\.xml)", [&](const httplib::Request& req, httplib::Response& res) {
    const int feed = std::stoi(req.matches[1]);
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Bench feed " +
                       std::to_string(feed) + "</title>";
    for (int e = 0; e < entries; ++e) {
      const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/article/" + std::to_string(feed) +
                               "/" + std::to_string(e);
      body += "<item><title>Story " + std::to_string(e) + "</title><link>" + link +
              "</link><pubDate>Mon, 01 Jan 2035 00:00:00 GMT</pubDate><description>Summary</description></item>";
    }
    res.set_content(body + "</channel></rss>", "application/rss+xml");
  });
  server.Get(R"(/article/(\d+)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(article(std::stoi(req.matches[1]), std::stoi(req.matches[2])), "text/html; charset=utf-8");
  });
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
