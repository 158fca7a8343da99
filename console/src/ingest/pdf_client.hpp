#pragma once

#include <chrono>

#include "net/http_client.hpp"

namespace cti::ingest {

// How long ingest-pdf-url waits before it gives up on a server, and how much it takes.
struct PdfDownloadLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // A transfer that moves fewer bytes per second than `min_speed` for `slow_time` is aborted,
  // so a server trickling a few bytes cannot hold the command for a day.
  long min_speed = 1024;
  std::chrono::seconds slow_time;
  std::size_t max_body_bytes = net::k_report_body_limit;
};

// The client of ingest-pdf-url: user agent "Corvane-CTI/v1.4", no limit on the total time of a
// download, so a large report on a slow but live link always completes.
Result<net::HttpClient> make_pdf_client(const PdfDownloadLimits& limits);

} // namespace cti::ingest
