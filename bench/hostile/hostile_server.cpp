// A stand-in server on 127.0.0.1 with the answers an attacker's site may give, for
// bench/hostile_run.sh: a gzip bomb (1 MB on the wire, 1 GiB decoded) as a page, as a feed and as
// an article of a feed; a page of 200,000 nested elements; pages that cost the HTML parser the
// most per byte, nearly 16 MiB each (/markup/nested, /markup/tags, /markup/attributes), and one just
// within its budget (/markup/within); an endless PDF body. For
// bench/rule_scans_run.sh: /detection/<KiB>, a page of that size made of paragraphs that each
// start with "detection:". Prints its port.
#include <zlib.h>

#include <cstdio>
#include <string>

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
  server.Get("/endless.pdf", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/pdf", [](std::size_t, httplib::DataSink& sink) {
      static const std::string chunk(std::size_t{1} << 16, '%');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
