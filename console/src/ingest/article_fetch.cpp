/*
 * Fetches feed entries' article pages along two paths chosen by host. The plain path makes one
 * GET, retries once after a 429 with a bounded wait, and turns each failure into a reported empty
 * page. The paced path goes through fetch_throttled, which pauses and backs off on 429 and 503
 * while holding the domain's process-wide permit from host_semaphore. Delays come from the
 * retry-after header, and every wait goes through FetchWaits.
 */
#include "ingest/article_fetch.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "extractor/page_text.hpp"
#include "net/url.hpp"
#include "sites/site_hosts.hpp"

namespace cti::ingest {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Plain path: the wait after a 429 without a usable "retry-after", and the most we wait for
// one. The bound keeps a single article server from stalling its feed's task for days.
constexpr milliseconds k_plain_default_wait{1200};
constexpr milliseconds k_plain_max_wait = seconds(60);

// Paced path.
constexpr milliseconds k_paced_pause = seconds(10);
constexpr int k_paced_attempts = 5;
constexpr std::uint64_t k_paced_default_base_seconds = 5;
constexpr std::uint64_t k_paced_max_delay_seconds = 60;

Error status_error(long status, std::string_view url) {
  return Error{fmt::format("HTTP {} for {}", net::status_text(status), url), {}};
}

// Only these two statuses are retried on the paced path; any other non-2xx status fails at once.
bool is_retried_by_pacing(long status) { return status == 429 || status == 503; }

// base × 2^(attempt − 1) seconds, at most 60; a product that would overflow counts as 60.
milliseconds paced_delay(std::uint64_t base_seconds, int attempt) {
  std::uint64_t delay = base_seconds;
  // With base 5: attempt 1 gives 5 s, 2 gives 10, 3 gives 20, 4 gives 40, and 5 doubles to 80,
  // clamped to 60. Doubling stops once the delay reaches 60, so a base below 60 stays under 120
  // and a base of 60 or more is never doubled.
  for (int i = 1; i < attempt && delay < k_paced_max_delay_seconds; ++i) {
    delay *= 2;
  }
  return seconds(std::min(delay, k_paced_max_delay_seconds));
}

milliseconds plain_wait(const net::Response& response) {
  const auto retry_after = retry_after_seconds(response);
  if (!retry_after) {
    return k_plain_default_wait;
  }
  // The cap is turned into whole seconds to compare with the header: a retry-after of 300 waits 60
  // seconds and one of 7 waits 7.
  const auto cap = static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(k_plain_max_wait).count());
  return seconds(std::min(*retry_after, cap));
}

// The body text of a response whose head has arrived; a failure to read it is reported as
// `what` ("[!] <what>: <link> -> <error>").
std::optional<std::string> read_text(net::PendingResponse pending, std::string_view what, const std::string& link,
                                     Lines& lines) {
  auto response = std::move(pending).read_body();
  if (!response) {
    lines.err(fmt::format("[!] {}: {} -> {}", what, link, response.error().message));
    return std::nullopt;
  }
  return extractor::page_text(*response);
}

std::optional<std::string> fetch_paced(const net::HttpClient& client, const net::ParsedUrl& link, Lines& lines,
                                       const FetchWaits& waits) {
  // Every pause and retry happens inside this call; a failure here gives none, so the entry is
  // skipped, unlike on the plain path.
  auto pending = fetch_throttled(client, link, waits);
  if (!pending) {
    lines.err(fmt::format("[!] Fetch error (BC guard): {} -> {}", link.text, pending.error().message));
    return std::nullopt;
  }
  // The site's permit is already free again: the body is read outside it.
  return read_text(std::move(*pending), "read body (BC) failed", link.text, lines);
}

// Every failure is reported and gives the empty page: the entry is still stored.
std::string fetch_plain(const net::HttpClient& client, const net::ParsedUrl& parsed, Lines& lines,
                        const FetchWaits& waits) {
  const std::string& link = parsed.text;
  auto pending = client.open_get(parsed);
  if (!pending) {
    lines.err(fmt::format("[!] fetch failed: {} -> {}", link, pending.error().message));
    return {};
  }
  // Only 429 earns a retry; any other non-success status, 503 included, gives the empty page
  // without waiting.
  const long status = pending->head().status;
  if (pending->head().is_success()) {
    return read_text(std::move(*pending), "read body failed", link, lines).value_or(std::string());
  }
  if (status != 429) {
    lines.err(fmt::format("[!] bad status: {} -> {}", link, net::status_text(status)));
    return {};
  }
  waits.sleep(plain_wait(pending->head()));
  pending = client.open_get(parsed);
  if (!pending) {
    lines.err(fmt::format("[!] fetch failed after retry: {} -> {}", link, pending.error().message));
    return {};
  }
  // The retry gets no retry of its own: a second 429 fails here like any other non-2xx status.
  if (auto checked = pending->head().error_for_status(); !checked) {
    lines.err(fmt::format("[!] bad status after retry: {} -> {}", link, checked.error().message));
    return {};
  }
  return read_text(std::move(*pending), "read body after retry failed", link, lines).value_or(std::string());
}

} // namespace

std::optional<std::string> fetch_entry_page(const net::HttpClient& client, const net::ParsedUrl& link, Lines& lines,
                                            const FetchWaits& waits) {
  if (link.parts && sites::is_site(link.parts->host, sites::Site::paced_news)) {
    return fetch_paced(client, link, lines, waits);
  }
  return fetch_plain(client, link, lines, waits);
}

Result<net::PendingResponse> fetch_throttled(const net::HttpClient& client, const net::ParsedUrl& url,
                                             const FetchWaits& waits) {
  if (!url.parts) {
    return tl::unexpected(url.parts.error());
  }
  // Pacing and the semaphore key both use the last two host labels, so every subdomain of one
  // domain shares one permit.
  const std::string domain = registrable_domain(url.parts->host);
  if (!sites::is_paced_domain(domain)) {
    TRY_ASSIGN(net::PendingResponse pending, client.open_get(url));
    if (!pending.head().is_success()) {
      return tl::unexpected(status_error(pending.head().status, url.text));
    }
    return pending;
  }

  // The permit covers the pause and every attempt up to a response head, so the site sees
  // one request at a time; the body is read after it is given back.
  const core::Permit permit = host_semaphore(domain)->acquire();
  waits.sleep(k_paced_pause);
  for (int attempt = 1;; ++attempt) {
    // A transport failure is returned at once, without any further attempt.
    TRY_ASSIGN(net::PendingResponse pending, client.open_get(url));
    const net::Response& head = pending.head();
    if (head.is_success()) {
      return pending;
    }
    if (!is_retried_by_pacing(head.status)) {
      return tl::unexpected(status_error(head.status, url.text));
    }
    // The delay is slept before the attempt count is checked, so a fifth 429 or 503 still waits
    // its back-off before the error returns. A retry-after of 3 on attempt 3 waits 12 seconds.
    waits.sleep(paced_delay(retry_after_seconds(head).value_or(k_paced_default_base_seconds), attempt));
    if (attempt == k_paced_attempts) {
      return tl::unexpected(status_error(head.status, url.text));
    }
  }
}

// "x.y.z" gives "y.z". For ".org" the only dot is at 0, so no earlier dot is sought and the whole
// host is returned.
std::string registrable_domain(std::string_view host) {
  const auto last = host.rfind('.');
  if (last == std::string_view::npos) {
    return std::string(host);
  }
  const auto before = last == 0 ? std::string_view::npos : host.rfind('.', last - 1);
  return std::string(before == std::string_view::npos ? host : host.substr(before + 1));
}

std::shared_ptr<core::Semaphore> host_semaphore(std::string_view domain) {
  static std::mutex mutex;
  // std::less<> lets find take the string_view without building a string. Entries are never
  // removed, so a domain keeps one semaphore for the process. The mutex covers both lookup and
  // first creation.
  static std::map<std::string, std::shared_ptr<core::Semaphore>, std::less<>> table;
  std::lock_guard lock(mutex);
  auto it = table.find(domain);
  if (it == table.end()) {
    it = table.emplace(std::string(domain), core::Semaphore::create(sites::is_paced_domain(domain) ? 1 : 2)).first;
  }
  return it->second;
}

std::optional<std::uint64_t> retry_after_seconds(const net::Response& response) {
  return unsigned_header(response, "retry-after");
}

std::optional<std::uint64_t> unsigned_header(const net::Response& response, std::string_view name) {
  const auto header = response.header(name);
  if (!header) {
    return std::nullopt;
  }
  std::string_view text = *header;
  // Tabs and printable ASCII pass. Any other byte rejects the whole value, and a space or tab is
  // rejected later as a non-digit.
  const bool visible =
      std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
  if (!visible) {
    return std::nullopt;
  }
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: value*10+digit fits only when value <= (UINT64_MAX - digit)/10,
    // so a 21-digit number gives none instead of wrapping.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

} // namespace cti::ingest
