/*
 * Finds the charset an HTML page declares for itself by prescanning at most its first 1024 bytes
 * with myencoding, and hands that name (or none) to Response::text for decoding.
 */
#include "extractor/page_text.hpp"

#include <algorithm>

#include <myencoding/encoding.h>

#include "text/ascii.hpp"

namespace cti::extractor {

namespace {

// Browsers look no further for a page's own <meta> charset.
constexpr std::size_t k_prescan_bytes = 1024;

} // namespace

std::optional<std::string> meta_charset(std::string_view page) {
  const std::string_view head = page.substr(0, std::min(page.size(), k_prescan_bytes));
  const myencoding_t found = myencoding_prescan_stream_to_determine_encoding(head.data(), head.size());
  if (found == MyENCODING_NOT_DETERMINED) {
    return std::nullopt;
  }
  std::size_t length = 0;
  const char* name = myencoding_name_by_id(found, &length);
  if (name == nullptr || length == 0) {
    return std::nullopt;
  }
  // An undetermined prescan, a null name or a zero length all give nullopt; otherwise the
  // library's name comes back lower-cased.
  return text::to_lower_ascii(std::string_view(name, length));
}

std::string page_text(const net::Response& response) { return response.text(meta_charset(response.body)); }

} // namespace cti::extractor
