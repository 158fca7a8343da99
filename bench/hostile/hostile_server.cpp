// A stand-in server on 127.0.0.1 with the answers an attacker's site may give, for
// bench/hostile_run.sh: a gzip bomb (1 MB on the wire, 1 GiB decoded) as a page, as a feed and as
// an article of a feed; a page of 200,000 nested elements; pages that cost the HTML parser the
// most per byte, nearly 16 MiB each (/markup/nested, /markup/tags, /markup/attributes), and one just
// within its budget (/markup/within); an endless PDF body. For
// bench/rule_scans_run.sh: /detection/<KiB>, a page of that size made of paragraphs that each
// start with "detection:", and /yara-line/<KiB>, one code block line of YARA rules closed without
// a condition. For bench/taxii_pull_run.sh, five TAXII servers: /taxii-endless/,
// whose collection "c" has pages of 2 MB of new indicators without end; /taxii-trickle/, whose
// discovery answer comes at two bytes a second; /taxii-error/, which answers 500 with a 2 MB
// body; and two whose pages go round: /taxii-same-next/, whose every page of one indicator gives
// the same `next`, and /taxii-empty-pages/, whose pages hold no object and each give a new `next`.
// Two more page a collection of 1,205 indicators as compliant servers do, 100 to a page unless
// asked for another `limit`: /taxii-one-token/ keeps one paging record per client, whose `next`
// is the same on every page, and /taxii-added-after/ gives no `next`, only `more` and the
// X-TAXII-Date-Added-Last header for `added_after`. /taxii-requests counts the requests to the
// TAXII servers so far. Prints its port.
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace {

// `size` zero bytes, gzip-compressed.
std::string gzip_of_zeros(std::size_t size) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(std::size_t{1} << 20, '\0');
  std::string out;
  std::string buffer(std::size_t{1} << 16, '\0');
  std::size_t left = size;
  int state = Z_OK;
  while (state != Z_STREAM_END) {
    if (stream.avail_in == 0 && left > 0) {
      const std::size_t chunk = std::min(left, zeros.size());
      stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
      stream.avail_in = static_cast<uInt>(chunk);
      left -= chunk;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    state = deflate(&stream, left == 0 && stream.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  deflateEnd(&stream);
  return out;
}

// `text` gzip-compressed at the fastest setting.
std::string gzip_fast(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string detection_page(std::size_t kib) {
  std::string html = "<html><head><title>Detections</title></head><body><article>";
  for (int n = 0; html.size() < kib * 1024; ++n) {
    html += "<p>detection: the loader reached host " + std::to_string(n) + " and started its second stage.</p>\n";
  }
  return html + "</article></body></html>";
}

std::string yara_line_page(std::size_t kib) {
  std::string html = "<html><head><title>Rules</title></head><body><article><pre>";
  while (html.size() < kib * 1024) {
    html += "rule A { strings: $a = \"x\" } ";
  }
  return html + "</pre></article></body></html>";
}

std::string nested_page(int depth) {
  std::string html = "<html><head><title>Deep</title></head><body>";
  for (int i = 0; i < depth; ++i) {
    html += "<div>";
  }
  html += "<p>The loader reached 45.77.1.2 and dropped a second stage on every host.</p>";
  for (int i = 0; i < depth; ++i) {
    html += "</div>";
  }
  return html + "</body></html>";
}

// Nothing but `piece` again and again, in a body: a page just under the 16 MiB a page may have.
std::string markup_page(std::string_view open, std::string_view piece, std::string_view close) {
  std::string html = "<html><body>";
  html += open;
  while (html.size() + piece.size() < (std::size_t{16} << 20) - 64) {
    html += piece;
  }
  return html + std::string(close) + "</body></html>";
}

std::string article(int n) {
  return "<html><head><title>Article " + std::to_string(n) +
         "</title></head><body><article><p>Researchers saw the "
         "loader reach 45.77.1." +
         std::to_string(n % 250 + 1) + " during the intrusion.</p></article></body></html>";
}

// TAXII pages of about 2 MB of indicators, each page's ids new to it and a `next` to the page
// after it, without end. The page is written once, its page number in fixed-width fields that
// each answer fills in, so that the stand-in costs the client its time and not its own.
class EndlessTaxiiPages {
public:
  EndlessTaxiiPages() {
    json_ = R"({"more":true,"next":")";
    field();
    json_ += R"(","objects":[)";
    for (int i = 0; json_.size() < (std::size_t{2} << 20); ++i) {
      json_ += (i == 0 ? R"({"type":"indicator","spec_version":"2.1","id":"indicator--)"
                       : R"(,{"type":"indicator","spec_version":"2.1","id":"indicator--)");
      field();
      const std::string n = std::to_string(i);
      json_.append("-").append(n);
      json_.append(R"(","created":"2024-05-01T10:20:30.000Z","modified":"2024-05-01T10:20:30.000Z",)");
      json_.append(R"("name":"Loader address )").append(n);
      json_.append(R"(","pattern":"[ipv4-addr:value = '10.1.)").append(std::to_string(i / 250 % 250));
      json_.append(".").append(std::to_string(i % 250));
      json_.append(R"(']","pattern_type":"stix","valid_from":"2024-05-01T10:20:30Z"})");
    }
    json_ += "]}";
  }

  std::string page(long number) const {
    std::string json = json_;
    const std::string next = fmt_number(number + 1);
    const std::string own = fmt_number(number);
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      json.replace(fields_[k], k_width, k == 0 ? next : own);
    }
    return json;
  }

private:
  static constexpr std::size_t k_width = 10;
  static std::string fmt_number(long number) {
    std::string digits = std::to_string(number);
    return std::string(k_width - digits.size(), '0') + digits;
  }
  void field() {
    fields_.push_back(json_.size());
    json_ += std::string(k_width, '0');
  }
  std::string json_;
  std::vector<std::size_t> fields_;
};

// The time an object of the paged collections was added, in the order they were.
std::string date_added(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-01-01T%02d:%02d:%02d.000Z", i / 3600, i / 60 % 60, i % 60);
  return text;
}

} // namespace

int main() {
  const std::string bomb = gzip_of_zeros(std::size_t{1} << 30);
  const std::string deep = nested_page(200000);
  const std::string nested_markup = markup_page("", "<div>", "");
  const std::string tag_markup = markup_page("", "<br>x", "");
  const std::string attribute_markup = markup_page("<a", " a", ">");
  const std::string within = nested_page(195000);
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    return 1;
  }
  const std::string root = "http://127.0.0.1:" + std::to_string(port);
  const auto serve_bomb = [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "text/html");
  };
  server.Get("/bomb.html", serve_bomb);
  server.Get(R"(/bomb/(\d+)\.xml)", serve_bomb);
  server.Get(R"(/bomb-article/(\d+))", serve_bomb);
  server.Get(R"(/articles/(\d+)\.xml)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string n = req.matches[1];
    res.set_content("<rss version=\"2.0\"><channel><title>Feed " + n + "</title><item><title>Bomb</title><link>" +
                        root + "/bomb-article/" + n + "</link></item><item><title>A</title><link>" + root + "/a/" + n +
                        "</link></item><item><title>B</title><link>" + root + "/a/" + n +
                        "0</link></item>"
                        "</channel></rss>",
                    "application/rss+xml");
  });
  server.Get(R"(/a/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(article(std::stoi(req.matches[1])), "text/html");
  });
  server.Get("/deep.html",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(deep, "text/html"); });
  for (const auto& [path, page] :
       {std::pair{"/markup/nested", &nested_markup}, std::pair{"/markup/tags", &tag_markup},
        std::pair{"/markup/attributes", &attribute_markup}, std::pair{"/markup/within", &within}}) {
    server.Get(path, [page](const httplib::Request&, httplib::Response& res) { res.set_content(*page, "text/html"); });
  }
  // Sent compressed, as a server does, but fast: left to itself the server would compress the
  // page at a slow setting on every request.
  server.Get(R"(/detection/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip_fast(detection_page(std::stoul(req.matches[1]))), "text/html");
  });
  server.Get(R"(/yara-line/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip_fast(yara_line_page(std::stoul(req.matches[1]))), "text/html");
  });
  server.Get("/endless.pdf", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/pdf", [](std::size_t, httplib::DataSink& sink) {
      static const std::string chunk(std::size_t{1} << 16, '%');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  // The TAXII servers answer with and without the trailing "/" TAXII 2.1 writes.
  const EndlessTaxiiPages endless_pages;
  constexpr const char* k_taxii = "application/taxii+json;version=2.1";
  server.Get(R"(/taxii-(endless|error)/)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1] == "error") {
      res.status = 500;
      res.set_content(std::string(std::size_t{2} << 20, 'x'), "text/plain");
      return;
    }
    res.set_content(R"({"title":"endless"})", k_taxii);
  });
  server.Get(R"(/taxii-endless/api/collections/?)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"collections":[{"id":"c","title":"C"}]})", k_taxii);
  });
  server.Get(R"(/taxii-endless/api/collections/c/objects/?)", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(endless_pages.page(req.has_param("next") ? std::stol(req.get_param_value("next")) : 0), k_taxii);
  });
  // Going round: the same next on every page, or empty pages each with a new one.
  std::atomic<std::uint64_t> taxii_requests = 0;
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
    if (req.path.starts_with("/taxii-") && req.path != "/taxii-requests") {
      ++taxii_requests;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/taxii-requests", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::to_string(taxii_requests.load()), "text/plain");
  });
  server.Get(R"(/taxii-(same-next|empty-pages)/)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"going round"})", k_taxii);
  });
  server.Get(R"(/taxii-(same-next|empty-pages)/api/collections/?)",
             [&](const httplib::Request&, httplib::Response& res) {
               res.set_content(R"({"collections":[{"id":"c","title":"C"}]})", k_taxii);
             });
  server.Get(R"(/taxii-(same-next|empty-pages)/api/collections/c/objects/?)",
             [&](const httplib::Request& req, httplib::Response& res) {
               const long page = req.has_param("next") ? std::stol(req.get_param_value("next")) : 0;
               if (req.matches[1] == "same-next") {
                 res.set_content(R"({"objects":[{"type":"indicator","id":"indicator--)" + std::to_string(page) +
                                     R"("}],"more":true,"next":"1"})",
                                 k_taxii);
               } else {
                 res.set_content(R"({"objects":[],"more":true,"next":")" + std::to_string(page + 1) + R"("})", k_taxii);
               }
             });
  // Compliant paging of 1,205 indicators.
  constexpr int k_paged_objects = 1205;
  std::mutex records_mutex;
  std::map<std::string, int> records; // each client's paging record: where its next page starts
  server.Get(R"(/taxii-(one-token|added-after)/)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"paged"})", k_taxii);
  });
  server.Get(R"(/taxii-(one-token|added-after)/api/collections/?)",
             [&](const httplib::Request&, httplib::Response& res) {
               res.set_content(R"({"collections":[{"id":"c","title":"C"}]})", k_taxii);
             });
  server.Get(R"(/taxii-(one-token|added-after)/api/collections/c/objects/?)", [&](const httplib::Request& req,
                                                                                  httplib::Response& res) {
    const bool one_token = req.matches[1] == "one-token";
    const int limit = req.has_param("limit") ? std::stoi(req.get_param_value("limit")) : 100;
    int from = 0;
    std::string token;
    if (one_token) {
      std::lock_guard lock(records_mutex);
      token = req.has_param("next") ? req.get_param_value("next") : "client-" + std::to_string(records.size());
      from = records[token];
    } else if (req.has_param("added_after")) {
      const std::string after = req.get_param_value("added_after");
      while (from < k_paged_objects && date_added(from) <= after) {
        ++from;
      }
    }
    const int to = std::min(k_paged_objects, from + limit);
    std::string json = R"({"objects":[)";
    for (int i = from; i < to; ++i) {
      json += (i == from ? "" : ",") + std::string(R"({"type":"indicator","spec_version":"2.1","id":"indicator--)") +
              std::to_string(i) + R"(","pattern":"[ipv4-addr:value = '10.2.)" + std::to_string(i / 250) + "." +
              std::to_string(i % 250) + R"(']","pattern_type":"stix"})";
    }
    json += std::string(R"(],"more":)") + (to < k_paged_objects ? "true" : "false");
    if (one_token) {
      std::lock_guard lock(records_mutex);
      records[token] = to;
      json += R"(,"next":")" + token + "\"";
    } else if (to > from) {
      res.set_header("X-TAXII-Date-Added-First", date_added(from));
      res.set_header("X-TAXII-Date-Added-Last", date_added(to - 1));
    }
    res.set_content(json + "}", k_taxii);
  });
  server.Get("/taxii-trickle/", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(k_taxii, [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return sink.write(" ", 1);
    });
  });
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
