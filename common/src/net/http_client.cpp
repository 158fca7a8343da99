#include "net/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <new>

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/ucnv.h>

#include "net/curl_library.hpp"
#include "text/utf8.hpp"
#include "util/handle.hpp"

namespace cti::net {

namespace {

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
  const curl::Library& lib = curl::library();
  curl::Url parsed(lib.url());
  if (!parsed || lib.url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const auto scheme = curl::url_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme) {
    return false;
  }
  const std::string value = lower(*scheme);
  return value == "http" || value == "https";
}

// `redirecting`: the failure came while following a redirect, so an address libcurl refuses
// is the server's `Location`, not the caller's request.
std::string transport_message(CURLcode code, std::string_view url, bool redirecting) {
  switch (code) {
  case CURLE_TOO_MANY_REDIRECTS:
    return fmt::format("error following redirect for url ({})", normalize_url(url));
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_URL_MALFORMAT:
    if (redirecting) {
      return fmt::format("error following redirect for url ({})", normalize_url(url));
    }
    return fmt::format("builder error for url ({})", url);
  default:
    return fmt::format("error sending request for url ({})", normalize_url(url));
  }
}

// A time-out says so in the message itself, which is all that most reports show of an error.
std::string with_time_out(std::string message, CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    message += ": operation timed out";
  }
  return message;
}

// The client's message with libcurl's own detail as its cause.
Error transport_error(CURLcode code, std::string_view url, const char* detail, bool redirecting) {
  const curl::Library& lib = curl::library();
  Error error{with_time_out(transport_message(code, url, redirecting), code), {}};
  error.causes.emplace_back(detail != nullptr && detail[0] != '\0' ? detail : lib.easy_strerror(code));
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

// `bytes` converted to UTF-8 from the encoding ICU calls `encoding`, bytes that do not decode
// replaced by U+FFFD; read as UTF-8 when ICU does not know the encoding.
std::string decoded(std::string_view bytes, const char* encoding) {
  UErrorCode icu_status = U_ZERO_ERROR;
  IcuConverter converter(ucnv_open(encoding, &icu_status));
  if (U_FAILURE(icu_status) || !converter || bytes.size() > static_cast<std::size_t>(INT32_MAX / 4 - 16)) {
    return text::to_valid_utf8(bytes);
  }
  std::string out(bytes.size() * 4 + 16, '\0');
  icu_status = U_ZERO_ERROR;
  const int32_t written = ucnv_toAlgorithmic(UCNV_UTF8, converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                             bytes.data(), static_cast<int32_t>(bytes.size()), &icu_status);
  if (U_FAILURE(icu_status)) {
    return text::to_valid_utf8(bytes);
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

} // namespace

// One request on its way: the handles, the parts libcurl reads in place, and what the
// callbacks have received so far. Lives on the heap, where the callbacks find it.
struct Transfer {
  curl::Multi multi;
  curl::Easy easy;
  curl::Slist header_list;
  std::optional<std::string> request_body;
  std::string request_url;
  char detail[CURL_ERROR_SIZE] = {};

  bool follow_redirects = true;
  std::size_t max_body = 0;
  long status = 0; // of the response whose head is being read
  Headers headers; // of that response
  bool head_done = false;
  bool over_limit = false;
  std::string body;
  std::optional<CURLcode> result; // once the transfer has ended
  // The final URL when a head was last read, and its normalised form, which the body's
  // response keeps unless a later redirect changed it.
  std::optional<std::string> final_url;
  std::string normalized_final_url;

  // The time allowed for the body once the head has arrived; the end of the current phase's
  // allowance and its length, for the message when it runs out.
  std::optional<std::chrono::milliseconds> body_timeout;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::milliseconds allowance{0};
  // The end of the wait for the body's first byte, and its length; none once a byte has come.
  std::optional<std::chrono::steady_clock::time_point> first_byte_deadline;
  std::chrono::milliseconds first_byte_allowance{0};
  // The least speed of the body, and the bytes received by each look at it, a second or more
  // apart, back to the last look the speed's time ago.
  std::optional<std::pair<long, std::chrono::seconds>> body_low_speed;
  std::deque<std::pair<std::chrono::steady_clock::time_point, curl_off_t>> received;

  void allow(std::optional<std::chrono::milliseconds> limit) {
    deadline.reset();
    if (limit) {
      allowance = *limit;
      deadline = std::chrono::steady_clock::now() + *limit;
    }
  }

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi && easy) {
      curl::library().multi_remove_handle(multi.get(), easy.get());
    }
  }
};

namespace {

// The code of a status line ("HTTP/1.1 404 Not Found", "HTTP/2 200"); 0 when it has none.
long status_of_line(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) {
    return 0;
  }
  long code = 0;
  for (const char c : line.substr(blank + 1, 3)) {
    if (c < '0' || c > '9') {
      return 0;
    }
    code = code * 10 + (c - '0');
  }
  return code;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return header.first == name; });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response after a redirect or a 100 Continue.
    transfer->headers.clear();
    transfer->status = status_of_line(line);
    transfer->head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    // The head is the caller's once no other response follows it: not an interim 1xx, and not
    // a redirect that libcurl is about to follow.
    const bool interim = transfer->status < 200;
    const bool followed = transfer->follow_redirects && transfer->status >= 300 && transfer->status <= 399 &&
                          transfer->status != 304 && has_header(transfer->headers, "location");
    transfer->head_done = !interim && !followed;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    try {
      transfer->headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    } catch (const std::bad_alloc&) {
      return 0; // no memory for it, and no exception may cross libcurl: the transfer ends with a write error
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  transfer->head_done = true;
  if (n > transfer->max_body - transfer->body.size()) {
    transfer->over_limit = true;
    return 0; // libcurl ends the transfer with a write error
  }
  std::string& body = transfer->body;
  try {
    if (body.empty()) {
      // Room for the whole body at once, so that it never moves and a body near the limit costs
      // the limit and not twice that while it grows: the length the head announced for a body
      // sent as it is, else the limit (the system backs only the pages written).
      curl_off_t announced = -1;
      const bool encoded =
          std::ranges::any_of(transfer->headers, [](const auto& header) { return header.first == "content-encoding"; });
      if (!encoded) {
        curl::library().easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      }
      body.reserve(announced >= 0 && static_cast<std::uint64_t>(announced) < transfer->max_body
                       ? static_cast<std::size_t>(announced)
                       : transfer->max_body);
    }
    body.append(data, n);
  } catch (const std::exception&) {
    return 0; // no memory for it: the transfer ends with a write error
  }
  return n;
}

// The bytes of the body received so far, as they came (before any decoding).
curl_off_t body_bytes(const Transfer& transfer) {
  curl_off_t bytes = 0;
  curl::library().easy_getinfo(transfer.easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  return bytes;
}

// True, with the detail set, when fewer bytes of the body than its least speed asks for have
// arrived over its time, counted from its first byte: the wait for that byte is the first byte's.
bool body_too_slow(Transfer& transfer) {
  const auto [least, time] = *transfer.body_low_speed;
  const curl_off_t bytes = body_bytes(transfer);
  if (bytes == 0) {
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  auto& received = transfer.received;
  if (received.empty() || now - received.back().first >= std::chrono::seconds(1)) {
    received.emplace_back(now, bytes);
  }
  // The window starts at the last look made the speed's time ago or before.
  while (received.size() > 1 && received[1].first <= now - time) {
    received.pop_front();
  }
  if (received.front().first > now - time || bytes - received.front().second >= least * time.count()) {
    return false;
  }
  std::snprintf(transfer.detail, sizeof transfer.detail,
                "Operation too slow. Less than %ld bytes/sec transferred the last %lld seconds", least,
                static_cast<long long>(time.count()));
  return true;
}

// The milliseconds left until the transfer's nearest deadline: its phase's, and the first byte's
// while no byte of the body has come. 0, with the detail set, once one has passed; none without
// any.
std::optional<long> time_left(Transfer& transfer, bool until_head) {
  if (transfer.first_byte_deadline && body_bytes(transfer) > 0) {
    transfer.first_byte_deadline.reset();
  }
  const auto now = std::chrono::steady_clock::now();
  const auto until = [&](std::chrono::steady_clock::time_point deadline) {
    return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
  };
  std::optional<long> left;
  if (transfer.deadline) {
    left = until(*transfer.deadline);
    if (*left <= 0) {
      std::snprintf(transfer.detail, sizeof transfer.detail, "%s not complete after %lld milliseconds",
                    until_head ? "response head" : "response body", static_cast<long long>(transfer.allowance.count()));
      return 0;
    }
  }
  if (transfer.first_byte_deadline) {
    const long first = until(*transfer.first_byte_deadline);
    if (first <= 0) {
      std::snprintf(transfer.detail, sizeof transfer.detail, "no byte of the response body after %lld milliseconds",
                    static_cast<long long>(transfer.first_byte_allowance.count()));
      return 0;
    }
    left = left ? std::min(*left, first) : first;
  }
  return left;
}

// Moves the transfer on until the response head is complete (when `until_head`) or the
// transfer has ended, whose result is then kept in `transfer.result`.
void drive(Transfer& transfer, bool until_head) {
  const curl::Library& lib = curl::library();
  CURLM* multi = transfer.multi.get();
  while (!transfer.result) {
    int running = 0;
    CURLMcode state = lib.multi_perform(multi, &running);
    if (state == CURLM_OK && running == 0) {
      int queued = 0;
      const CURLMsg* message = lib.multi_info_read(multi, &queued);
      transfer.result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK;
      return;
    }
    if (state == CURLM_OK && until_head && transfer.head_done) {
      return;
    }
    if (state == CURLM_OK && transfer.head_done && transfer.body_low_speed && body_too_slow(transfer)) {
      transfer.result = CURLE_OPERATION_TIMEDOUT;
      return;
    }
    long wait_ms = 1000;
    if (state == CURLM_OK) {
      if (const auto left = time_left(transfer, until_head)) {
        if (*left <= 0) {
          transfer.result = CURLE_OPERATION_TIMEDOUT;
          return;
        }
        wait_ms = std::min(wait_ms, *left);
      }
    }
    if (state == CURLM_OK) {
      // libcurl shortens the wait to its own next deadline (time-outs, the speed check).
      state = lib.multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
    if (state != CURLM_OK) {
      std::snprintf(transfer.detail, sizeof transfer.detail, "%s", lib.multi_strerror(state));
      transfer.result = CURLE_SEND_ERROR;
    }
  }
}

// The status, final URL and headers of the response whose head has arrived.
Response head_of(Transfer& transfer) {
  const curl::Library& lib = curl::library();
  Response head;
  lib.easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
  char* effective = nullptr;
  lib.easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
  const std::string_view final_url =
      effective != nullptr ? std::string_view(effective) : std::string_view(transfer.request_url);
  if (!transfer.final_url || *transfer.final_url != final_url) {
    transfer.final_url = std::string(final_url);
    transfer.normalized_final_url = normalize_url(final_url);
  }
  head.url = transfer.normalized_final_url;
  head.headers = transfer.headers;
  return head;
}

Error body_error(const Transfer& transfer, const std::string& url) {
  if (transfer.over_limit) {
    return Error{fmt::format("response body larger than {} for url ({})", size_text(transfer.max_body), url), {}};
  }
  const CURLcode code = *transfer.result;
  Error error{with_time_out(fmt::format("{} response body for url ({})",
                                        code == CURLE_BAD_CONTENT_ENCODING ? "error decoding" : "error reading", url),
                            code),
              {}};
  error.causes.emplace_back(transfer.detail[0] != '\0' ? transfer.detail : curl::library().easy_strerror(code));
  return error;
}

} // namespace

PendingResponse::PendingResponse(std::unique_ptr<Transfer> transfer, Response head)
    : transfer_(std::move(transfer)), head_(std::move(head)) {}
PendingResponse::PendingResponse(PendingResponse&&) noexcept = default;
PendingResponse& PendingResponse::operator=(PendingResponse&&) noexcept = default;
PendingResponse::~PendingResponse() = default;

Result<Response> PendingResponse::read_body() && {
  Transfer& transfer = *transfer_;
  transfer.allow(transfer.body_timeout);
  drive(transfer, false);
  if (*transfer.result != CURLE_OK) {
    return tl::unexpected(body_error(transfer, head_.url));
  }
  // A redirect taken after the head was handed out changes what the response is.
  Response response = head_of(transfer);
  response.body = std::move(transfer.body);
  return response;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes != 0 && bytes % (std::uint64_t{1} << 30) == 0) {
    return fmt::format("{} GiB", bytes >> 30);
  }
  if (bytes != 0 && bytes % (std::uint64_t{1} << 20) == 0) {
    return fmt::format("{} MiB", bytes >> 20);
  }
  if (bytes != 0 && bytes % 1024 == 0) {
    return fmt::format("{} KiB", bytes >> 10);
  }
  return fmt::format("{} bytes", bytes);
}

std::string normalize_url(std::string_view url) {
  if (!curl::load()) {
    return std::string(url);
  }
  const curl::Library& lib = curl::library();
  curl::Url parsed(lib.url());
  if (!parsed || lib.url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::string(url);
  }
  // Host names compare without case; the normalised form writes them in lower case.
  if (const auto host = curl::url_part(parsed.get(), CURLUPART_HOST)) {
    lib.url_set(parsed.get(), CURLUPART_HOST, lower(*host).c_str(), 0);
  }
  return curl::url_part(parsed.get(), CURLUPART_URL).value_or(std::string(url));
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

std::optional<std::string> Response::charset() const { return charset_of(header("content-type")); }

std::string Response::text(const std::optional<std::string>& document_charset) const {
  // A byte-order mark names the encoding before anything else does, as browsers read a page.
  if (const auto mark = text::byte_order_mark(body)) {
    const std::string_view rest = std::string_view(body).substr(mark->size);
    return std::string_view(mark->encoding) == "UTF-8" ? text::to_valid_utf8(rest) : decoded(rest, mark->encoding);
  }
  auto charset = this->charset();
  if ((!charset || charset->empty()) && document_charset) {
    charset = lower(*document_charset);
  }
  if (!charset || charset->empty() || *charset == "utf-8" || *charset == "utf8") {
    return text::to_valid_utf8(body);
  }
  return decoded(body, icu_charset_name(*charset).c_str());
}

std::optional<std::string> Response::redirect_url() const {
  const auto location = header("location");
  if (status < 300 || status > 399 || !location) {
    return std::nullopt;
  }
  if (!curl::load()) {
    return std::nullopt;
  }
  const curl::Library& lib = curl::library();
  // A URL handle holding the base resolves a relative reference set on it.
  curl::Url resolved(lib.url());
  if (!resolved || lib.url_set(resolved.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      lib.url_set(resolved.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return curl::url_part(resolved.get(), CURLUPART_URL);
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

Result<PendingResponse> HttpClient::open(const Request& request) const {
  TRY(curl::load());
  return open_checked(request, scheme_allowed(request.url));
}

Result<PendingResponse> HttpClient::open_checked(const Request& request, bool allowed_scheme) const {
  TRY(curl::load());
  const curl::Library& lib = curl::library();
  if (!allowed_scheme) {
    return fail(fmt::format("builder error for url ({})", request.url));
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->easy.reset(lib.easy_init());
  transfer->multi.reset(lib.multi_init());
  if (!transfer->easy || !transfer->multi) {
    return fail("builder error");
  }
  CURL* h = transfer->easy.get();
  transfer->request_url = request.url;
  transfer->request_body = request.body;
  transfer->follow_redirects = settings_.follow_redirects;
  transfer->max_body = settings_.max_body_bytes;
  transfer->body_timeout = settings_.body_timeout;
  transfer->body_low_speed = settings_.body_low_speed;

  Headers all = settings_.default_headers;
  all.insert(all.end(), request.headers.begin(), request.headers.end());
  for (const auto& [name, value] : all) {
    if (!is_valid_header(name, value)) {
      return fail(fmt::format("builder error for url ({})", request.url));
    }
    const std::string line = value.empty() ? name + ";" : fmt::format("{}: {}", name, value);
    curl_slist* appended = lib.slist_append(transfer->header_list.get(), line.c_str());
    if (!appended) {
      return fail("builder error");
    }
    (void)transfer->header_list.release();
    transfer->header_list.reset(appended);
  }

  curl::Options options(h);
  options.set(CURLOPT_URL, request.url.c_str());
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_FOLLOWLOCATION, settings_.follow_redirects ? 1L : 0L);
  options.set(CURLOPT_MAXREDIRS, settings_.max_redirects);
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is not the response head.
  options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  options.set(CURLOPT_ERRORBUFFER, transfer->detail);
  options.set(CURLOPT_WRITEFUNCTION, on_body);
  options.set(CURLOPT_WRITEDATA, transfer.get());
  options.set(CURLOPT_HEADERFUNCTION, on_header);
  options.set(CURLOPT_HEADERDATA, transfer.get());
  if (!settings_.user_agent.empty()) {
    options.set(CURLOPT_USERAGENT, settings_.user_agent.c_str());
  }
  if (settings_.decompress) {
    options.set(CURLOPT_ACCEPT_ENCODING, ""); // every encoding this libcurl decodes
  }
  if (settings_.timeout) {
    // libcurl reads 0 as "no limit"; a zero time-out must fail at once, so it becomes 1 ms.
    options.set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(settings_.timeout->count())));
  }
  if (settings_.connect_timeout) {
    options.set(CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(settings_.connect_timeout->count())));
  }
  if (settings_.low_speed) {
    options.set(CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed->first);
    options.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.low_speed->second.count()));
  }
  if (transfer->header_list) {
    options.set(CURLOPT_HTTPHEADER, transfer->header_list.get());
  }
  if (request.method == "POST" || request.body) {
    options.set(CURLOPT_POST, 1L);
    // The transfer owns its copy of the body, so libcurl may read it in place.
    const std::optional<std::string>& body = transfer->request_body;
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    options.set(CURLOPT_POSTFIELDS, body ? body->data() : "");
    if (request.method != "POST") {
      options.set(CURLOPT_CUSTOMREQUEST, request.method.c_str()); // PUT, PATCH with a body
    }
  } else if (request.method == "HEAD") {
    options.set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    options.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // A transfer runs with every option it was given, or not at all: one refused could leave it
  // following any protocol, or unverified.
  if (auto set = options.result(); !set) {
    return tl::unexpected(Error{fmt::format("builder error for url ({})", request.url), {set.error().message}});
  }

  if (lib.multi_add_handle(transfer->multi.get(), h) != CURLM_OK) {
    return fail("builder error");
  }
  transfer->allow(settings_.head_timeout);
  if (settings_.first_byte_timeout) {
    transfer->first_byte_allowance = *settings_.first_byte_timeout;
    transfer->first_byte_deadline = std::chrono::steady_clock::now() + *settings_.first_byte_timeout;
  }
  drive(*transfer, true);
  if (!transfer->head_done && transfer->result != CURLE_OK) {
    const bool redirecting = transfer->status >= 300 && transfer->status <= 399;
    return tl::unexpected(transport_error(*transfer->result, request.url, transfer->detail, redirecting));
  }
  Response head = head_of(*transfer);
  return PendingResponse(std::move(transfer), std::move(head));
}

Result<PendingResponse> HttpClient::open_get(std::string url, Headers headers) const {
  return open(Request{"GET", std::move(url), std::move(headers), std::nullopt});
}

Result<PendingResponse> HttpClient::open_get(const ParsedUrl& url, Headers headers) const {
  if (!url.parts) {
    return open_get(url.text, std::move(headers)); // libcurl's parser may still take it
  }
  const bool web = url.parts->scheme == "http" || url.parts->scheme == "https";
  return open_checked(Request{"GET", url.text, std::move(headers), std::nullopt}, web);
}

Result<Response> HttpClient::send(const Request& request) const {
  TRY_ASSIGN(PendingResponse pending, open(request));
  return std::move(pending).read_body();
}

} // namespace cti::net
