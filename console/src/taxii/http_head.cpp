/*
 * Checks and takes apart a request head before the strict parser sees it. HeadScanner finds where
 * the head ends and enforces line and size limits as bytes arrive, and mask_field_controls and
 * read_as_http11 rewrite a complete head in place. request_framing decides from the Host and
 * Transfer-Encoding values whether the end of the body is certain, while origin_form,
 * split_target, percent_decode and form_fields reduce the target to a path and decoded query
 * fields. is_host_and_port checks both the Host value and an absolute target's authority.
 * HeadScanner keeps offsets across calls, so each call must pass the whole buffer received so far,
 * with its earlier bytes unchanged.
 */
#include "taxii/http_head.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace cti::taxii {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool is_unreserved_or_sub_delim(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte != 0 && std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos);
}

// A host as a URI writes it: a name or IPv4 address of unreserved characters, sub-delimiters
// and "%" escapes, or an IPv6 address (or a future form, "v" first) in brackets.
bool is_uri_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (host.size() < 3 || !host.ends_with(']')) {
      return false;
    }
    const std::string_view inside = host.substr(1, host.size() - 2);
    // The future form: "v", one or more hex digits, ".", then at least one unreserved,
    // sub-delimiter or ":" byte; "[v1.x]" passes, while "[v.x]" and "[v1.]" fail.
    if (inside.front() == 'v' || inside.front() == 'V') {
      const auto dot = inside.find('.');
      return dot != std::string_view::npos && dot > 1 && dot + 1 < inside.size() &&
             std::all_of(inside.begin() + 1, inside.begin() + static_cast<std::ptrdiff_t>(dot),
                         [](char c) { return hex_value(c) >= 0; }) &&
             std::all_of(inside.begin() + static_cast<std::ptrdiff_t>(dot) + 1, inside.end(),
                         [](char c) { return c == ':' || is_unreserved_or_sub_delim(c); });
    }
    in6_addr address{};
    return inside.size() < INET6_ADDRSTRLEN && ::inet_pton(AF_INET6, std::string(inside).c_str(), &address) == 1;
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%') {
      // An escape needs two hex digits after "%": "a%4" and "a%zz" are refused, and "a%41b" passes
      // with i skipping both digits.
      if (i + 2 >= host.size() || hex_value(host[i + 1]) < 0 || hex_value(host[i + 2]) < 0) {
        return false;
      }
      i += 2;
    } else if (!is_unreserved_or_sub_delim(host[i])) {
      return false;
    }
  }
  return true;
}

// Whether `value` is a server's name or address, optionally followed by ":" and a port number
// (either part may be empty) and with no user name: the form a Host field and the server part of
// a full URL target take.
bool is_host_and_port(std::string_view value) {
  // The last colon splits host from port: "[::1]:8080" gives host "[::1]" and port "8080", while
  // "[::1]" alone has no port because a "]" follows its last colon.
  const auto colon = value.rfind(':');
  // A colon inside brackets belongs to the address.
  const bool has_port = colon != std::string_view::npos && value.find(']', colon) == std::string_view::npos;
  const std::string_view host = has_port ? value.substr(0, colon) : value;
  const std::string_view port = has_port ? value.substr(colon + 1) : std::string_view();
  // A user name fails because "@" is no host byte, and "u:p@h" fails because its port "p@h" holds
  // non-digits; an empty port, as in "h:", passes.
  return (host.empty() || is_uri_host(host)) &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// True when the codings of every Transfer-Encoding line, taken as one list, are plain tokens
// that end with the one "chunked".
bool ends_chunked(std::span<const std::string_view> transfer_encodings) {
  std::size_t codings = 0;
  bool chunked_last = false;
  for (std::string_view line : transfer_encodings) {
    while (true) {
      const auto comma = line.find(',');
      const std::string_view coding = trim_blanks(line.substr(0, comma));
      if (!coding.empty()) {
        if (chunked_last || !std::all_of(coding.begin(), coding.end(), is_token_char)) {
          return false; // a coding after chunked, or one with parameters or stray bytes
        }
        ++codings;
        // Only the received byte is folded to lower case, so "Chunked" matches. "gzip, chunked"
        // ends with chunked_last true; "chunked, gzip" is refused when gzip follows.
        chunked_last = coding.size() == 7 && std::equal(coding.begin(), coding.end(), "chunked", [](char a, char b) {
                         return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                       });
      }
      if (comma == std::string_view::npos) {
        break;
      }
      line.remove_prefix(comma + 1);
    }
  }
  return codings > 0 && chunked_last;
}

} // namespace

bool is_token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) {
    return true;
  }
  return byte != 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

RequestFraming request_framing(int minor_version, std::span<const std::string_view> hosts,
                               std::span<const std::string_view> transfer_encodings) {
  // HTTP/1.0 has no Host of its own, but a second one, or one that names no host, is refused in
  // either version.
  if (hosts.size() > 1 || (hosts.empty() && minor_version != 0) ||
      (!hosts.empty() && !is_host_and_port(trim_blanks(hosts.front())))) {
    return RequestFraming::refused;
  }
  if (transfer_encodings.empty()) {
    return RequestFraming::sound;
  }
  if (!ends_chunked(transfer_encodings)) {
    return RequestFraming::refused;
  }
  return minor_version == 0 ? RequestFraming::close_after : RequestFraming::sound;
}

// Resumes at scanned_, so no byte is searched twice across calls; line_start_ marks where the
// current line begins, and a line is judged once its LF arrives.
HeadScanner::Status HeadScanner::scan(std::string_view received) {
  while (scanned_ < received.size()) {
    const void* found = std::memchr(received.data() + scanned_, '\n', received.size() - scanned_);
    if (found == nullptr) {
      scanned_ = received.size();
      break;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - received.data());
    scanned_ = end + 1;
    if (end == 0 || received[end - 1] != '\r') {
      return Status::bare_line_feed;
    }
    const std::size_t length = end - 1 - line_start_;
    const bool request_line = line_start_ == 0;
    line_start_ = end + 1;
    if (length > k_max_head_line) {
      return request_line ? Status::long_request_line : Status::long_field_line;
    }
    // The empty line ends the head, and head_size_ counts it: "GET / HTTP/1.1\r\n\r\n" gives 18.
    if (length == 0) {
      head_size_ = end + 1;
      return Status::complete;
    }
    if (line_start_ > k_max_head) {
      return Status::large_head;
    }
  }
  // The line still arriving, which may end with its CR already.
  const std::size_t partial = received.size() - line_start_;
  // A partial line may hold k_max_head_line bytes plus its CR. So 8191 bytes ending in CR still
  // wait for the LF, while 8191 ending otherwise, or 8192, are already too long.
  if (partial > k_max_head_line + 1 || (partial == k_max_head_line + 1 && received.back() != '\r')) {
    return line_start_ == 0 ? Status::long_request_line : Status::long_field_line;
  }
  return received.size() > k_max_head ? Status::large_head : Status::more;
}

// Starts at the LF that ends the request line, so that line is left as received; with no LF at all
// nothing is checked and the result is true.
bool mask_field_controls(std::span<char> head) {
  // The fields begin after the request line; every line ends with CRLF, which stays.
  auto at = std::find(head.begin(), head.end(), '\n');
  for (; at != head.end(); ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    const bool line_end = byte == '\n' || (byte == '\r' && at + 1 != head.end() && at[1] == '\n');
    // A NUL anywhere after the request line, or an LF followed by a space or tab (a folded line),
    // rejects the whole head.
    if (byte == 0 || (byte == '\n' && at + 1 != head.end() && (at[1] == ' ' || at[1] == '\t'))) {
      return false;
    }
    if ((byte < 0x20 && byte != '\t' && !line_end) || byte == 0x7F) {
      *at = static_cast<char>(0xFF);
    }
  }
  return true;
}

std::optional<std::string_view> origin_form(std::string_view target) {
  // A URI is written in visible ASCII.
  if (!std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < '\x7F'; })) {
    return std::nullopt;
  }
  if (target.starts_with('/')) {
    return target;
  }
  const auto separator = target.find("://");
  if (separator == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view scheme = target.substr(0, separator);
  const auto is_scheme = [&](std::string_view name) {
    return scheme.size() == name.size() && std::equal(scheme.begin(), scheme.end(), name.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  if (!is_scheme("http") && !is_scheme("https")) {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(separator + 3);
  const auto path = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, path);
  if (authority.empty() || authority.front() == ':' || !is_host_and_port(authority)) {
    return std::nullopt;
  }
  if (path == std::string_view::npos) {
    return std::string_view("/");
  }
  return rest.substr(path);
}

void read_as_http11(std::span<char> head) {
  constexpr std::string_view k_prefix = " HTTP/1.";
  const std::string_view text(head.data(), head.size());
  const auto line_end = text.find("\r\n");
  if (line_end == std::string_view::npos || line_end < k_prefix.size() + 1) {
    return;
  }
  const std::size_t minor = line_end - 1;
  // For "GET / HTTP/1.5\r\n" the CRLF is at 14 and the digit at 13, and bytes 5 to 12 are "
  // HTTP/1.", so the '5' becomes '1'. "1.0", "1.1" and a two-digit minor are left alone.
  if (text.substr(minor - k_prefix.size(), k_prefix.size()) == k_prefix && text[minor] >= '2' && text[minor] <= '9') {
    head[minor] = '1';
  }
}

TargetParts split_target(std::string_view target) {
  // The fragment is cut first, so "/a#x?y" has no query, while "/a?b#c" gives path "/a" and query
  // "b".
  target = target.substr(0, target.find('#'));
  const auto question = target.find('?');
  if (question == std::string_view::npos) {
    return {target, {}};
  }
  return {target.substr(0, question), target.substr(question + 1)};
}

std::string percent_decode(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        // continue skips the "+" rule, so a decoded "%2B" stays "+" even with Plus::space.
        continue;
      }
    }
    out += (c == '+' && plus == Plus::space) ? ' ' : c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_fields(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty fields from "&&" or from a leading or trailing "&" are dropped: "a=1&&b" gives
    // ("a","1") and ("b","").
    if (field.empty()) {
      continue;
    }
    // Only the first "=" splits, so "a=b=c" has the value "b=c" and "=x" has an empty name.
    const auto equals = field.find('=');
    const std::string_view name = field.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
    fields.emplace_back(percent_decode(name, Plus::space), percent_decode(value, Plus::space));
  }
  return fields;
}

} // namespace cti::taxii
