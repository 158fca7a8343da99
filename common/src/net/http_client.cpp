#include "net/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/ucnv.h>

#include "text/utf8.hpp"
#include "util/handle.hpp"

namespace cti::net {

namespace {

using CurlEasy = Handle<CURL, curl_easy_cleanup>;
using CurlSlist = Handle<curl_slist, curl_slist_free_all>;
using CurlUrl = Handle<CURLU, curl_url_cleanup>;
using IcuConverter = Handle<UConverter, ucnv_close>;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trim(std::string_view s) {
  const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

struct Transfer {
  std::string body;
  Headers headers;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();  // a new response after a redirect or a 100 Continue
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer->headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// A header name is an HTTP token; a value holds no line break or NUL, so neither can add a
// header or a request of its own on the wire.
bool is_valid_header(std::string_view name, std::string_view value) {
  constexpr std::string_view k_token_symbols = "!#$%&'*+-.^_`|~";
  const auto is_token_char = [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           k_token_symbols.find(c) != std::string_view::npos;
  };
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char) &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool scheme_allowed(std::string_view url) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return false;
  }
  const std::string value = lower(scheme);
  curl_free(scheme);
  return value == "http" || value == "https";
}

std::string transport_message(CURLcode code, std::string_view url) {
  switch (code) {
  case CURLE_TOO_MANY_REDIRECTS:
    return fmt::format("error following redirect for url ({})", normalize_url(url));
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_URL_MALFORMAT:
    return fmt::format("builder error for url ({})", url);
  case CURLE_BAD_CONTENT_ENCODING:
  case CURLE_WRITE_ERROR:
    return fmt::format("error decoding response body for url ({})", normalize_url(url));
  default:
    return fmt::format("error sending request for url ({})", normalize_url(url));
  }
}

// The client's message with libcurl's own detail as its cause.
Error transport_error(CURLcode code, std::string_view url, const char* detail) {
  Error error{transport_message(code, url), {}};
  error.causes.emplace_back(detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code));
  return error;
}

// WHATWG maps these labels to windows-1252, as browsers decode them.
std::string icu_charset_name(const std::string& label) {
  if (label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" || label == "l1" || label == "ascii" ||
      label == "us-ascii" || label == "iso_8859-1" || label == "cp1252") {
    return "windows-1252";
  }
  return label;
}

std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) {
    return std::nullopt;
  }
  const std::string value = lower(*content_type);
  const auto pos = value.find("charset=");
  if (pos == std::string::npos) {
    return std::nullopt;
  }
  std::string charset = value.substr(pos + 8);
  charset = charset.substr(0, charset.find(';'));
  charset = trim(charset);
  if (charset.size() >= 2 && (charset.front() == '"' || charset.front() == '\'')) {
    charset = charset.substr(1, charset.size() - 2);
  }
  return charset;
}

} // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view reason_phrase(long status) {
  switch (status) {
  case 100: return "Continue";
  case 101: return "Switching Protocols";
  case 102: return "Processing";
  case 200: return "OK";
  case 201: return "Created";
  case 202: return "Accepted";
  case 203: return "Non Authoritative Information";
  case 204: return "No Content";
  case 205: return "Reset Content";
  case 206: return "Partial Content";
  case 207: return "Multi-Status";
  case 208: return "Already Reported";
  case 226: return "IM Used";
  case 300: return "Multiple Choices";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 303: return "See Other";
  case 304: return "Not Modified";
  case 305: return "Use Proxy";
  case 307: return "Temporary Redirect";
  case 308: return "Permanent Redirect";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 402: return "Payment Required";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 406: return "Not Acceptable";
  case 407: return "Proxy Authentication Required";
  case 408: return "Request Timeout";
  case 409: return "Conflict";
  case 410: return "Gone";
  case 411: return "Length Required";
  case 412: return "Precondition Failed";
  case 413: return "Payload Too Large";
  case 414: return "URI Too Long";
  case 415: return "Unsupported Media Type";
  case 416: return "Range Not Satisfiable";
  case 417: return "Expectation Failed";
  case 418: return "I'm a teapot";
  case 421: return "Misdirected Request";
  case 422: return "Unprocessable Entity";
  case 423: return "Locked";
  case 424: return "Failed Dependency";
  case 426: return "Upgrade Required";
  case 428: return "Precondition Required";
  case 429: return "Too Many Requests";
  case 431: return "Request Header Fields Too Large";
  case 451: return "Unavailable For Legal Reasons";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  case 505: return "HTTP Version Not Supported";
  case 506: return "Variant Also Negotiates";
  case 507: return "Insufficient Storage";
  case 508: return "Loop Detected";
  case 510: return "Not Extended";
  case 511: return "Network Authentication Required";
  default: return "<unknown status code>";
  }
}

std::string status_text(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

std::string normalize_url(std::string_view url) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::string(url);
  }
  // Host names compare without case; the normalised form writes them in lower case.
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string lowered = lower(host);
    curl_free(host);
    curl_url_set(parsed.get(), CURLUPART_HOST, lowered.c_str(), 0);
  }
  char* out = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) {
    return std::string(url);
  }
  std::string text(out);
  curl_free(out);
  return text;
}

std::optional<std::string> Response::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

std::string Response::text() const {
  constexpr std::string_view k_utf8_bom = "\xEF\xBB\xBF";
  if (std::string_view(body).starts_with(k_utf8_bom)) {
    return text::to_valid_utf8(std::string_view(body).substr(k_utf8_bom.size()));
  }
  const auto charset = charset_of(header("content-type"));
  if (!charset || charset->empty() || *charset == "utf-8" || *charset == "utf8") {
    return text::to_valid_utf8(body);
  }
  UErrorCode icu_status = U_ZERO_ERROR;
  IcuConverter converter(ucnv_open(icu_charset_name(*charset).c_str(), &icu_status));
  if (U_FAILURE(icu_status) || !converter) {
    return text::to_valid_utf8(body);
  }
  if (body.size() > static_cast<std::size_t>(INT32_MAX / 4 - 16)) {
    return text::to_valid_utf8(body);
  }
  std::string out(body.size() * 4 + 16, '\0');
  icu_status = U_ZERO_ERROR;
  const int32_t written = ucnv_toAlgorithmic(UCNV_UTF8, converter.get(), out.data(),
                                             static_cast<int32_t>(out.size()), body.data(),
                                             static_cast<int32_t>(body.size()), &icu_status);
  if (U_FAILURE(icu_status)) {
    return text::to_valid_utf8(body);
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> Response::redirect_url() const {
  const auto location = header("location");
  if (status < 300 || status > 399 || !location) {
    return std::nullopt;
  }
  // A URL handle holding the base resolves a relative reference set on it.
  CurlUrl resolved(curl_url());
  if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(resolved.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* out = nullptr;
  if (curl_url_get(resolved.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string text(out);
  curl_free(out);
  return text;
}

Result<void> Response::error_for_status() const {
  if (status >= 400 && status <= 499) {
    return fail(fmt::format("HTTP status client error ({}) for url ({})", status_text(status), url));
  }
  if (status >= 500 && status <= 599) {
    return fail(fmt::format("HTTP status server error ({}) for url ({})", status_text(status), url));
  }
  return {};
}

Result<HttpClient> HttpClient::create(ClientSettings settings) {
  global_init();
  for (const auto& [name, value] : settings.default_headers) {
    if (!is_valid_header(name, value)) {
      return fail("builder error");
    }
  }
  return HttpClient(std::move(settings));
}

Result<Response> HttpClient::get(std::string url, Headers headers) const {
  return send(Request{"GET", std::move(url), std::move(headers), std::nullopt});
}

Result<Response> HttpClient::post(std::string url, std::string body, Headers headers) const {
  return send(Request{"POST", std::move(url), std::move(headers), std::move(body)});
}

Result<Response> HttpClient::send(const Request& request) const {
  if (!scheme_allowed(request.url)) {
    return fail(fmt::format("builder error for url ({})", request.url));
  }
  CurlEasy easy(curl_easy_init());
  if (!easy) {
    return fail("builder error");
  }
  CURL* h = easy.get();
  Transfer transfer;
  char detail[CURL_ERROR_SIZE] = {};

  CurlSlist header_list;
  Headers all = settings_.default_headers;
  all.insert(all.end(), request.headers.begin(), request.headers.end());
  for (const auto& [name, value] : all) {
    if (!is_valid_header(name, value)) {
      return fail(fmt::format("builder error for url ({})", request.url));
    }
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
    if (!appended) {
      return fail("builder error");
    }
    (void)header_list.release();
    header_list.reset(appended);
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, settings_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, settings_.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (!settings_.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  }
  if (settings_.decompress) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl decodes
  }
  if (settings_.timeout) {
    // libcurl reads 0 as "no limit"; a zero time-out must fail at once, so it becomes 1 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(settings_.timeout->count())));
  }
  if (settings_.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max<long>(1, static_cast<long>(settings_.connect_timeout->count())));
  }
  if (settings_.low_speed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed->first);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.low_speed->second.count()));
  }
  if (header_list) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  }
  if (request.method == "POST" || request.body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The request outlives the transfer, so libcurl may read its body in place.
    const std::size_t size = request.body ? request.body->size() : 0;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());  // PUT, PATCH with a body
    }
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    return tl::unexpected(transport_error(code, request.url, detail));
  }
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = normalize_url(effective ? effective : request.url);
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  return response;
}

} // namespace cti::net
