#pragma once

#include <chrono>

#include "net/http_client.hpp"

namespace cti::ingest {

// How long ingest-pdf-url waits before it gives up on a server.
struct PdfDownloadLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // A transfer that moves under 1 byte per second for this long has stalled and is aborted.
  std::chrono::seconds stall_time = std::chrono::seconds(60);
};

// The client of ingest-pdf-url: user agent "Corvane-CTI/v1.4", no limit on the total time of a
// download, so a large report on a slow but live link always completes.
Result<net::HttpClient> make_pdf_client(const PdfDownloadLimits& limits = {});

} // namespace cti::ingest
