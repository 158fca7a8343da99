#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading a request head: where it ends, its line limits, and its target's parts.
namespace cti::taxii {

// The longest request line or header field line, without its CRLF.
inline constexpr std::size_t k_max_head_line = 8190;
// The largest request head, request line and every field included.
inline constexpr std::size_t k_max_head = 64 * 1024;

// Whether `c` may stand in an HTTP token (a method, a field name, a media type's name).
bool is_token_char(char c);

// Finds the end of a request head in the bytes received so far, line by line, so that a line
// too long or a bare LF is refused as soon as it arrives rather than when the head ends.
class HeadScanner {
public:
  enum class Status {
    more,              // no end yet
    complete,          // the head ends after head_size() bytes
    long_request_line, // the request line is longer than k_max_head_line
    long_field_line,   // a header field line is longer than k_max_head_line
    large_head,        // the head is larger than k_max_head
    bare_line_feed,    // a line ends with LF alone
  };

  // Scans `received`, every byte of the request received so far (what an earlier call saw
  // first, then what came since).
  Status scan(std::string_view received);
  std::size_t head_size() const { return head_size_; }

private:
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;
  std::size_t head_size_ = 0;
};

// Readies a complete request `head` for the strict parser: a control byte other than tab inside
// a header field (HTTP lets a server keep those) becomes the invalid byte 0xFF, which no header
// the server reads accepts, so a key holding one is still refused. False when a field holds a
// NUL or is folded onto a line of its own, both of which HTTP lets a server refuse.
bool mask_field_controls(std::span<char> head);

// Rewrites the version of a complete request `head` from HTTP/1.2 to HTTP/1.9 as HTTP/1.1: a
// server reads a later minor version as the latest it speaks.
void read_as_http11(std::span<char> head);

// What the framing fields of a request head ask of the server.
enum class RequestFraming {
  sound,       // the body, if any, is framed by Content-Length or a final chunked coding
  close_after, // answer, then close: an HTTP/1.0 request with Transfer-Encoding, whose framing
               // a peer may read otherwise
  refused,     // 400 and close: the end of the body, and so the next request, is uncertain
};

// The framing of a request of HTTP/1.`minor_version` with the values of its Host and
// Transfer-Encoding field lines, in order. Refused: an HTTP/1.1 request without Host, any with
// two Host lines or a Host value that is no host and port, and a Transfer-Encoding whose last
// coding is not "chunked" (without parameters), or that applies chunked twice, lists no coding,
// or holds anything but plain tokens.
RequestFraming request_framing(int minor_version, std::span<const std::string_view> hosts,
                               std::span<const std::string_view> transfer_encodings);

// The origin form ("/path?query") of a request target in origin form, or in absolute form: an
// "http" or "https" URI, whose authority is checked for its form only, for the server answers
// under any name. None for any other target, one with a byte outside visible ASCII, and an
// absolute URI with user information or without a host.
std::optional<std::string_view> origin_form(std::string_view target);

// A request target's path and query: what follows the first "?" is the query, and a fragment
// ("#" and what follows) is dropped first. Neither is decoded.
struct TargetParts {
  std::string_view path;
  std::string_view query;
};
TargetParts split_target(std::string_view target);

enum class Plus { as_is, space };

// `text` with each "%" and two hexadecimal digits replaced by that byte (and "+" by a blank with
// Plus::space); a "%" without two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text, Plus plus = Plus::as_is);

// The name and value pairs of a form-encoded `query` in their order: fields split on "&", empty
// ones skipped, the name before the first "=" (a field without one has an empty value), both
// decoded with "+" as a blank.
std::vector<std::pair<std::string, std::string>> form_fields(std::string_view query);

} // namespace cti::taxii
