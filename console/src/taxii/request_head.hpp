#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "taxii/routes.hpp"

// A complete request head read into what the server answers and how the connection goes on.
namespace cti::taxii {

// The strict HTTP/1 parser that reads a request head, and after it the body to drop.
using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// A body larger than this is not read: the connection closes after the answer, which never
// depends on a body.
inline constexpr std::uint64_t k_max_dropped_body = 1024 * 1024;

// What the answer to a request depends on, and what its head asks of the connection. The views
// point into the parser that read it.
struct RequestHead {
  std::string_view method;
  std::string_view target; // in origin form, or "*"
  std::optional<std::string_view> authorization;
  std::vector<std::string_view> accept;
  bool closing = false;          // the connection closes after the answer
  bool expects_continue = false; // "100 Continue" is sent before the body is read
  bool body_too_large = false;   // the body is left unread

  Request request() const { return Request{method, target, authorization, accept}; }
  // A HEAD request: the answer goes without its body.
  bool head_only() const { return method == "HEAD"; }
};

// Reads `head`, a whole request head as HeadScanner found it (changed in place, see
// read_as_http11 and mask_field_controls), with a new `parser`. The request, or 400 for a head
// the server refuses: no HTTP/1.0 or 1.1 request of a known method with a target in origin or
// absolute form, or a framing that leaves the body's end uncertain (request_framing).
std::variant<RequestHead, int> read_head(std::span<char> head, RequestParser& parser);

} // namespace cti::taxii
