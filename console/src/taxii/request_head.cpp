#include "taxii/request_head.hpp"

#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "taxii/http_head.hpp"
#include "text/ascii.hpp"

namespace cti::taxii {

namespace {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::buffer_body>;

// The methods of HTTP/1.1 a route answers, if only with 405; any other is refused as a bad
// request, as is any version but 1.0 and 1.1.
bool is_known_method(std::string_view method) {
  for (const std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PATCH"}) {
    if (method == known) {
      return true;
    }
  }
  return false;
}

struct ConnectionTokens {
  bool close = false;
  bool keep_alive = false;
};

ConnectionTokens connection_tokens(const HttpRequest& request) {
  ConnectionTokens tokens;
  const auto [first, last] = request.equal_range(http::field::connection);
  for (auto field = first; field != last; ++field) {
    for (const auto& token : http::token_list(field->value())) {
      tokens.close = tokens.close || boost::beast::iequals(token, "close");
      tokens.keep_alive = tokens.keep_alive || boost::beast::iequals(token, "keep-alive");
    }
  }
  return tokens;
}

std::string_view std_view(boost::beast::string_view text) { return {text.data(), text.size()}; }

std::optional<std::string_view> first_value(const HttpRequest& request, http::field name) {
  const auto field = request.find(name);
  if (field == request.end()) {
    return std::nullopt;
  }
  return std_view(field->value());
}

// The values of every field line `name` of `request`, in order.
std::vector<std::string_view> field_values(const HttpRequest& request, http::field name) {
  std::vector<std::string_view> values;
  const auto [first, last] = request.equal_range(name);
  for (auto field = first; field != last; ++field) {
    values.push_back(std_view(field->value()));
  }
  return values;
}

} // namespace

std::variant<RequestHead, int> read_head(std::span<char> head, RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(k_max_head));
  // Bodies are bounded by what the connection reads of them.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  read_as_http11(head);
  if (!mask_field_controls(head)) {
    return 400;
  }
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  const HttpRequest& request = parser.get();
  const std::string_view method = std_view(request.method_string());
  const int minor_version = static_cast<int>(request.version() % 10);
  // The target as a path and query; OPTIONS may ask about the server as a whole.
  const std::optional<std::string_view> target = method == "OPTIONS" && request.target() == "*"
                                                     ? std::optional(std::string_view("*"))
                                                     : origin_form(std_view(request.target()));
  if (ec || !parser.is_header_done() || !is_known_method(method) ||
      (request.version() != 10 && request.version() != 11) || !target) {
    return 400;
  }
  const std::vector<std::string_view> transfer_encodings = field_values(request, http::field::transfer_encoding);
  const RequestFraming framing =
      request_framing(minor_version, field_values(request, http::field::host), transfer_encodings);
  // The parser must find the body's end where the check does, or the rest would be read as the
  // next request.
  if (framing == RequestFraming::refused || (!transfer_encodings.empty() && !parser.chunked())) {
    return 400;
  }
  RequestHead read;
  read.method = method;
  read.target = *target;
  read.authorization = first_value(request, http::field::authorization);
  read.accept = field_values(request, http::field::accept);
  const ConnectionTokens tokens = connection_tokens(request);
  read.body_too_large = parser.content_length().value_or(0) > k_max_dropped_body;
  read.closing = tokens.close || read.body_too_large || framing == RequestFraming::close_after ||
                 (minor_version == 0 && !tokens.keep_alive);
  // HTTP/1.0 has no interim answers: there the expectation is ignored.
  const auto expect = first_value(request, http::field::expect);
  read.expects_continue =
      expect && text::iequals_ascii(*expect, "100-continue") && !read.body_too_large && minor_version == 1;
  return read;
}

} // namespace cti::taxii
