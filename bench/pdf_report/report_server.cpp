// Stand-in site for bench/pdf_report_run.sh: serves a PDF report whose appendix lists the number
// of indicators asked for (/report/<count>.pdf, e.g. /report/100000.pdf) on 127.0.0.1, 60 lines a
// page, each line an IP address, a SHA-256 or a URL of bench_text.hpp, after three lines of
// prose. Each report is made on its first request and then served from memory. Prints the port
// on the first line of standard output and serves until it is stopped.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "../bench_text.hpp"
#include "pdf_document.hpp"

namespace {

std::string report(std::size_t indicators) {
  std::vector<std::string> lines = {"Threat report: the loader campaign",
                                    "The operators staged their tools on rented servers and signed payloads.",
                                    "The appendix lists every address, digest and download location seen."};
  cti::bench::SplitMix next;
  for (std::size_t n = 0; n < indicators; ++n) {
    const std::size_t row = n / 3;
    lines.push_back(n % 3 == 0   ? "C2 address " + cti::bench::indicator_ip(row)
                    : n % 3 == 1 ? "Payload SHA-256 " + cti::bench::indicator_sha256(next)
                                 : "Download URL " + cti::bench::indicator_url(row));
  }
  return cti::test::pdf_with_pages_of_lines(lines);
}

} // namespace

int main() {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  std::mutex mutex;
  std::map<std::size_t, std::string> reports;
  server.Get(R"(/report/(\d+)\.pdf)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t count = std::stoul(req.matches[1]);
    std::lock_guard lock(mutex);
    std::string& pdf = reports[count];
    if (pdf.empty()) {
      pdf = report(count);
    }
    res.set_content(pdf, "application/pdf");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
