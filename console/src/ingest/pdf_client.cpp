/*
 * Builds the PDF download client from its limits: a connect time-out, an abort on a slow transfer
 * and a body cap, and sets no total time-out.
 */
#include "ingest/pdf_client.hpp"

namespace cti::ingest {

Result<net::HttpClient> make_pdf_client(const PdfDownloadLimits& limits) {
  net::ClientSettings settings;
  settings.user_agent = "Corvane-CTI/v1.4";
  settings.connect_timeout = limits.connect_timeout;
  settings.low_speed = std::pair{limits.min_speed, limits.slow_time};
  settings.max_body_bytes = limits.max_body_bytes;
  return net::HttpClient::create(std::move(settings));
}

} // namespace cti::ingest
