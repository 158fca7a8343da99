#include "ioc/extract.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "net/url.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::ioc {

namespace {

using text::Regex;

constexpr std::string_view k_insert_ioc = R"sql(
INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at) VALUES (?1,?2,?3,?4)
)sql";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> k_article_refang = {{
    {"hxxps://", "https://"},
    {"hxxp://", "http://"},
    {"[.]", "."},
    {"(.)", "."},
    {"[dot]", "."},
}};

struct Range {
  std::uint32_t base;
  int prefix;
};

constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr std::array<Range, 13> k_non_public = {{
    {ipv4(0, 0, 0, 0), 8},       // this network
    {ipv4(10, 0, 0, 0), 8},      // private
    {ipv4(100, 64, 0, 0), 10},   // shared address space
    {ipv4(127, 0, 0, 0), 8},     // loopback
    {ipv4(169, 254, 0, 0), 16},  // link-local
    {ipv4(172, 16, 0, 0), 12},   // private
    {ipv4(192, 0, 2, 0), 24},    // documentation
    {ipv4(192, 168, 0, 0), 16},  // private
    {ipv4(198, 18, 0, 0), 15},   // benchmarking
    {ipv4(198, 51, 100, 0), 24}, // documentation
    {ipv4(203, 0, 113, 0), 24},  // documentation
    {ipv4(224, 0, 0, 0), 4},     // multicast
    {ipv4(240, 0, 0, 0), 4},     // reserved, broadcast included
}};

// Page furniture and reference links: a structured-data vocabulary, a tag manager, a
// real-user-monitoring beacon, a comment widget, and Microsoft's older and current documentation.
constexpr std::array<std::string_view, 6> k_junk_hosts = {
    "schema.org", "googletagmanager.com", "nr-data.net", "disqus.com", "docs.microsoft.com", "learn.microsoft.com",
};

constexpr std::array<std::string_view, 8> k_junk_path_parts = {
    "/wp-content/", "/wp-includes/", "/themes/", "/assets/", "/static/", "/images/", "/img/", "/fonts/",
};

constexpr std::array<std::string_view, 13> k_asset_extensions = {
    ".css", ".js", ".jpg", ".jpeg", ".png", ".gif", ".svg", ".webp", ".woff", ".woff2", ".ttf", ".ico", ".map",
};

// "\b" is the Unicode word boundary: every pattern below starts (and the first four end) with
// a word character, so the boundary is "no word character" on the outer side.
std::string bounded(std::string_view body, bool bounded_after) {
  std::string pattern(text::k_no_word_before);
  pattern += body;
  if (bounded_after) {
    pattern += text::k_no_word_after;
  }
  return pattern;
}

// The address pattern is written with "\d", any decimal digit. Article text rarely holds a
// decimal digit outside 0-9, and without one the spelling with [0-9] finds the very same
// matches several times faster.
const Regex& ip_pattern(bool ascii_digits_only) {
  static const Regex any_digits =
      Regex::fixed(bounded(R"((?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?))", true));
  static const Regex ascii_digits = Regex::fixed(
      bounded(R"((?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))", true));
  return ascii_digits_only ? ascii_digits : any_digits;
}

bool has_non_ascii_digit(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else if (text::is_decimal_digit(text::decode_at(text, pos))) {
      return true;
    }
  }
  return false;
}

struct DigestPass {
  std::string_view type;
  Regex pattern;
};

const std::array<DigestPass, 3>& digest_passes() {
  static const std::array<DigestPass, 3> all = {{
      {"md5", Regex::fixed(bounded("[a-fA-F0-9]{32}", true))},
      {"sha1", Regex::fixed(bounded("[a-fA-F0-9]{40}", true))},
      {"sha256", Regex::fixed(bounded("[a-fA-F0-9]{64}", true))},
  }};
  return all;
}

const Regex& url_pattern() {
  static const Regex pattern = Regex::fixed(bounded(R"(https?://[^\s"'<>]+)", false));
  return pattern;
}

// Quotes, brackets and punctuation that wrap or end a URL in prose.
std::string_view strip_url_edges(std::string_view value) {
  const auto is_edge = [](char c) {
    return c == '"' || c == '\'' || c == ')' || c == ',' || c == '.' || c == '>' || c == ']';
  };
  while (!value.empty() && is_edge(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && is_edge(value.back())) {
    value.remove_suffix(1);
  }
  return value;
}

// The value to store for a URL match, or nothing when it is furniture.
std::optional<std::string_view> accept_url(std::string_view match) {
  const std::string_view value = strip_url_edges(text::trim(match));
  if (value.empty()) {
    return std::nullopt;
  }
  const auto url = net::parse_url(value);
  if (!url) {
    return value; // an unparsable URL is kept as written, unfiltered
  }
  if (is_junk_url(url->host, url->path)) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::string refang_article(std::string_view text) {
  // No replacement is longer than its search text, so each step compacts the one buffer: the
  // part still to be searched, from `read` on, is never written.
  std::string out(text);
  for (const auto& [from, to] : k_article_refang) {
    std::size_t found = out.find(from);
    if (found == std::string::npos) {
      continue;
    }
    char* data = out.data();
    std::size_t write = found;
    std::size_t read = found;
    while (found != std::string::npos) {
      std::memmove(data + write, data + read, found - read);
      write += found - read;
      std::memcpy(data + write, to.data(), to.size());
      write += to.size();
      read = found + from.size();
      found = out.find(from, read);
    }
    std::memmove(data + write, data + read, out.size() - read);
    out.resize(write + (out.size() - read));
  }
  return out;
}

std::optional<std::uint32_t> parse_strict_ipv4(std::string_view text) {
  if (text.size() > 15) {
    return std::nullopt;
  }
  const auto parts = text::split(text, '.');
  if (parts.size() != 4) {
    return std::nullopt;
  }
  std::uint32_t address = 0;
  for (const auto part : parts) {
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
      return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number > 255) {
      return std::nullopt;
    }
    address = (address << 8) | number;
  }
  return address;
}

bool is_public_ipv4(std::uint32_t address) {
  return std::none_of(k_non_public.begin(), k_non_public.end(), [address](const Range& range) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    return (address & mask) == range.base;
  });
}

bool is_junk_url(std::string_view host_text, std::string_view path_text) {
  const std::string host = text::to_lower_ascii(host_text);
  const std::string path = text::to_lower_ascii(path_text);
  if (host == "localhost" || host == "127.0.0.1") {
    return true;
  }
  const bool junk_host = std::any_of(k_junk_hosts.begin(), k_junk_hosts.end(), [&host](std::string_view junk) {
    return host == junk ||
           (host.size() > junk.size() && host.ends_with(junk) && host[host.size() - junk.size() - 1] == '.');
  });
  if (junk_host || path.empty() || path == "/") {
    return true;
  }
  if (std::any_of(k_junk_path_parts.begin(), k_junk_path_parts.end(),
                  [&path](std::string_view part) { return path.find(part) != std::string::npos; })) {
    return true;
  }
  return std::any_of(k_asset_extensions.begin(), k_asset_extensions.end(),
                     [&path](std::string_view extension) { return path.ends_with(extension); });
}

std::vector<FoundIoc> find_article_iocs(std::string_view original) {
  const std::string text = refang_article(original);
  std::vector<FoundIoc> found;

  text::MatchCursor ips(ip_pattern(!has_non_ascii_digit(text)), text);
  while (const text::Captures* match = ips.next()) {
    const std::string_view value = match->str(0);
    const auto address = parse_strict_ipv4(value);
    if (address && is_public_ipv4(*address)) {
      found.push_back({"ip", std::string(value)});
    }
  }

  for (const auto& pass : digest_passes()) {
    text::MatchCursor digests(pass.pattern, text);
    while (const text::Captures* match = digests.next()) {
      found.push_back({pass.type, std::string(match->str(0))});
    }
  }

  text::MatchCursor urls(url_pattern(), text);
  while (const text::Captures* match = urls.next()) {
    if (auto accepted = accept_url(match->str(0))) {
      found.push_back({"url", std::string(*accepted)});
    }
  }
  return found;
}

std::uint64_t extract_and_store_iocs(db::Db& db, std::int64_t item_id, std::string_view text,
                                     std::string_view first_seen, std::ostream& err) {
  const auto found = find_article_iocs(text);
  std::uint64_t attempts = 0;
  std::uint64_t failures = 0;
  std::optional<Error> first_error;
  for (const auto& ioc : found) {
    ++attempts;
    auto inserted = [&]() -> Result<void> {
      TRY_ASSIGN(auto stmt, db.prepare_cached(k_insert_ioc));
      TRY(stmt->bind_all(item_id, ioc.type, ioc.value, first_seen));
      TRY(stmt->execute());
      return {};
    }();
    if (!inserted) {
      ++failures;
      if (!first_error) {
        first_error = std::move(inserted.error());
      }
    }
  }
  if (first_error) {
    err << fmt::format("[!] {} of {} IOC insert(s) failed for item_id={}: {}\n", failures, attempts, item_id,
                       first_error->message);
  }
  return attempts;
}

} // namespace cti::ioc
