#include "ioc/extract.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "ioc/defang.hpp"
#include "ioc/provenance.hpp"
#include "ioc/public_suffix.hpp"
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

struct RefangForm {
  std::string_view from;
  std::string_view to;
};

// One pass of the refang. Its forms are tried in order at each place; they share the byte at
// `rare_at`, which the search looks for first: one that prose seldom holds. Forms share a pass
// only when neither's replacement can make or break the other's, so one pass replaces them as
// two would.
struct RefangStep {
  std::array<RefangForm, 2> forms; // an empty `from` is no form
  std::size_t rare_at;
};

// "[:]" comes before the schemes, so that "hxxps[:]//" reads as "hxxps://" when they are
// replaced; "(.)" before "[dot]", so that "([dot])" is left "(.)".
constexpr std::array<RefangStep, 5> k_article_refang = {{
    {{{{"[:]", ":"}, {"[.]", "."}}}, 0},
    {{{{"hxxps://", "https://"}, {"hxxp://", "http://"}}}, 1},
    {{{{"(.)", "."}, {"(dot)", "."}}}, 0},
    {{{{"[dot]", "."}, {}}}, 0},
    {{{{"{.}", "."}, {}}}, 0},
}};

// A form of a step found at `start`.
struct FoundForm {
  std::size_t start;
  const RefangForm* form;
};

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

constexpr std::array<std::string_view, 3> k_empty_content_digests = {
    "d41d8cd98f00b204e9800998ecf8427e",                                 // MD5
    "da39a3ee5e6b4b0d3255bfef95601890afd80709",                         // SHA-1
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", // SHA-256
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
    // Eight ASCII bytes at a time: prose is mostly ASCII.
    std::uint64_t chunk = 0;
    if (pos + sizeof chunk <= text.size()) {
      std::memcpy(&chunk, text.data() + pos, sizeof chunk);
      if ((chunk & 0x8080'8080'8080'8080ULL) == 0) {
        pos += sizeof chunk;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else if (text::is_decimal_digit(text::decode_at(text, pos))) {
      return true;
    }
  }
  return false;
}

// The first form of `step` in `text` at or after `pos`: memchr for its rare byte, then a
// comparison, which skips through prose much faster than stopping at every first letter.
std::optional<FoundForm> find_step(std::string_view text, const RefangStep& step, std::size_t pos) {
  const std::size_t rare_at = step.rare_at;
  const char rare = step.forms[0].from[rare_at];
  const std::size_t size = text.size();
  while (pos + rare_at < size) {
    const void* hit = std::memchr(text.data() + pos + rare_at, rare, size - pos - rare_at);
    if (hit == nullptr) {
      break;
    }
    const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) - rare_at;
    for (const RefangForm& form : step.forms) {
      // Byte by byte: the forms are short, and most places differ at their second byte.
      std::size_t same = 0;
      while (same < form.from.size() && start + same < size && text[start + same] == form.from[same]) {
        ++same;
      }
      if (!form.from.empty() && same == form.from.size()) {
        return FoundForm{start, &form};
      }
    }
    pos = start + 1;
  }
  return std::nullopt;
}

// Whether the article refang would change `text`.
bool needs_refang(std::string_view text) {
  return std::any_of(k_article_refang.begin(), k_article_refang.end(),
                     [text](const RefangStep& step) { return find_step(text, step, 0).has_value(); });
}

// ASCII hexadecimal digits, the only characters of a digest.
constexpr std::array<bool, 256> k_hex_digit = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("0123456789abcdefABCDEF")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

bool is_ascii_word_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether the character that starts at `pos` is a word character. Ill-formed bytes are not, as
// they match nothing in the patterns.
bool word_char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    return false;
  }
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    return is_ascii_word_char(byte);
  }
  const std::size_t start = pos;
  const char32_t c = text::decode_at(text, pos);
  return pos - start > 1 && text::is_word_char(c);
}

// Whether the character that ends right before `pos` is a word character: the sequence that
// starts at the last lead byte before `pos` must be well-formed and end exactly there.
bool word_char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) {
    return false;
  }
  const auto last = static_cast<unsigned char>(text[pos - 1]);
  if (last < 0x80) {
    return is_ascii_word_char(last);
  }
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t end = start;
  const char32_t c = text::decode_at(text, end);
  return end == pos && end - start > 1 && text::is_word_char(c);
}

// The stretches of a text that hold rules' references (provenance_spans), sorted, none
// overlapping another.
class ReferenceSpans {
public:
  ReferenceSpans() = default;
  explicit ReferenceSpans(std::vector<TextSpan> spans) : spans_(std::move(spans)) {}

  const std::vector<TextSpan>& spans() const { return spans_; }

  bool hold(std::size_t pos) const {
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), pos,
                                        [](std::size_t at, const TextSpan& span) { return at < span.start; });
    return after != spans_.begin() && pos < std::prev(after)->end;
  }

private:
  std::vector<TextSpan> spans_;
};

// The digests of `text` in one scan. A digest is a whole word of 32, 40 or 64 ASCII hex digits:
// a maximal run of them with no word character on either side. They are visited as separate
// scans for each length would find them: every MD5, then every SHA-1, then every SHA-256, each
// group left to right, with whether each starts in `references`, which are of a text that holds
// `text` at `offset`.
template <class Visit>
void visit_digests(std::string_view text, const ReferenceSpans& references, std::size_t offset, Visit& visit) {
  struct Digest {
    std::string_view value;
    bool in_reference;
  };
  std::array<std::vector<Digest>, 3> by_length; // 32, 40 and 64 digits
  const auto is_hex = [&text](std::size_t pos) { return k_hex_digit[static_cast<unsigned char>(text[pos])]; };
  // A run of 32 digits or more that starts at or after `pos` holds the byte at `pos + 31`, so
  // prose is read a probe every 32 bytes: most probes land on a byte that is no hex digit. Every
  // run that starts before `pos` has been handled, and the byte before `pos` is no hex digit.
  std::size_t pos = 0;
  while (pos + 31 < text.size()) {
    const std::size_t probe = pos + 31;
    if (!is_hex(probe)) {
      pos = probe + 1;
      continue;
    }
    std::size_t start = probe;
    while (start > pos && is_hex(start - 1)) {
      --start;
    }
    std::size_t end = probe + 1;
    while (end < text.size() && is_hex(end)) {
      ++end;
    }
    const std::size_t length = end - start;
    const int group = length == 32 ? 0 : length == 40 ? 1 : length == 64 ? 2 : -1;
    if (group >= 0 && !word_char_before(text, start) && !word_char_at(text, end) &&
        !is_placeholder_digest(text.substr(start, length))) {
      by_length[static_cast<std::size_t>(group)].push_back(
          {text.substr(start, length), references.hold(offset + start)});
    }
    pos = end + 1;
  }
  constexpr std::array<std::string_view, 3> k_types = {"md5", "sha1", "sha256"};
  for (std::size_t group = 0; group < by_length.size(); ++group) {
    for (const Digest& digest : by_length[group]) {
      visit(k_types[group], digest.value, digest.in_reference);
    }
  }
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

// The host of a URL match as written: between "://" and the path, query or fragment, without
// the user and the port.
std::string_view written_host(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return {};
  }
  std::string_view host = url.substr(scheme_end + 3);
  // memchr for each end: the article text asks this of every URL it finds.
  for (const char end : {'/', '?', '#'}) {
    if (const void* hit = std::memchr(host.data(), end, host.size()); hit != nullptr) {
      host = host.substr(0, static_cast<std::size_t>(static_cast<const char*>(hit) - host.data()));
    }
  }
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host.remove_prefix(at + 1);
  }
  if (!host.starts_with('[')) {
    host = host.substr(0, host.find(':'));
  }
  return host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
}

// The value to store for a URL match, or nothing when it is no indicator: still defanged (as
// "http://evil.com[/]x4", whose mark the refang leaves), on a host reserved for documentation
// (as written, parsed or not), or page furniture.
std::optional<std::string_view> accept_url(std::string_view match) {
  // The pattern takes no white space, so only the edges of prose are left to strip.
  const std::string_view value = strip_url_edges(match);
  if (value.empty() || holds_defang_mark(value) || is_reserved_name(written_host(value))) {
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

// The text indicators are read from: `original` after the article refang, made in `refanged`
// when it changes anything (most texts hold nothing defanged and are scanned where they are).
std::string_view refanged_text(std::string_view original, std::string& refanged) {
  if (!needs_refang(original)) {
    return original;
  }
  refanged = refang_article(original);
  return refanged;
}

// Visits the indicators of `text` (refanged already) pass by pass as find_article_iocs gives
// them, each with whether it starts in `references`, which are of a text that holds `text` at
// `offset`.
template <class Visit>
void visit_article_iocs(std::string_view text, const ReferenceSpans& references, std::size_t offset, Visit visit) {
  text::MatchCursor ips(ip_pattern(!has_non_ascii_digit(text)), text);
  while (const text::Captures* match = ips.next()) {
    const text::Match whole = match->whole();
    const auto address = parse_strict_ipv4(whole.text);
    if (address && is_public_ipv4(*address)) {
      visit("ip", whole.text, references.hold(offset + whole.start));
    }
  }

  visit_digests(text, references, offset, visit);

  text::MatchCursor urls(url_pattern(), text);
  while (const text::Captures* match = urls.next()) {
    const text::Match whole = match->whole();
    if (auto accepted = accept_url(whole.text)) {
      visit("url", *accepted, references.hold(offset + whole.start));
    }
  }
}

} // namespace

std::string refang_article(std::string_view text) {
  // No replacement is longer than its search text, so each step compacts the one buffer: the
  // part still to be searched, from `read` on, is never written.
  std::string out(text);
  for (const RefangStep& step : k_article_refang) {
    std::optional<FoundForm> found = find_step(out, step, 0);
    if (!found) {
      continue;
    }
    char* data = out.data();
    std::size_t write = found->start;
    std::size_t read = found->start;
    while (found) {
      std::memmove(data + write, data + read, found->start - read);
      write += found->start - read;
      std::memcpy(data + write, found->form->to.data(), found->form->to.size());
      write += found->form->to.size();
      read = found->start + found->form->from.size();
      found = find_step(out, step, read);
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

bool is_placeholder_digest(std::string_view value) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const bool one_digit = !value.empty() && std::all_of(value.begin(), value.end(),
                                                       [&](char c) { return lower(c) == lower(value.front()); });
  return one_digit || std::any_of(k_empty_content_digests.begin(), k_empty_content_digests.end(),
                                  [value](std::string_view digest) { return text::iequals_ascii(value, digest); });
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

bool RuleReferences::hold(const FoundIoc& ioc) const { return std::binary_search(iocs_.begin(), iocs_.end(), ioc); }

RuleReferences find_rule_references(std::string_view original, const std::vector<TextSpan>& rules) {
  if (rules.empty()) {
    return {};
  }
  // The text after the refang, and the rules where they stand in it: each rule, and each stretch
  // between two, refanged apart (a rule starts and ends where no defang mark stands: at a line's
  // edge, at its header, after its closing "}" or ")").
  std::string refanged;
  std::string_view text = original;
  std::vector<TextSpan> moved = rules;
  if (needs_refang(original)) {
    std::size_t done = 0;
    for (TextSpan& rule : moved) {
      refanged += refang_article(original.substr(done, rule.start - done));
      const std::size_t start = refanged.size();
      refanged += refang_article(original.substr(rule.start, rule.end - rule.start));
      done = rule.end;
      rule = {start, refanged.size()};
    }
    refanged += refang_article(original.substr(done));
    text = refanged;
  }
  std::vector<TextSpan> spans;
  for (const TextSpan& rule : moved) {
    for (const TextSpan& span : provenance_spans(text.substr(rule.start, rule.end - rule.start))) {
      spans.push_back({rule.start + span.start, rule.start + span.end});
    }
  }
  const ReferenceSpans references(std::move(spans));
  // Views into `text`: the lists are sorted and compared before any value is copied.
  using Seen = std::pair<std::string_view, std::string_view>;
  std::vector<Seen> inside;
  const auto take_inside = [&](std::string_view type, std::string_view value, bool in_reference) {
    if (in_reference) {
      inside.emplace_back(type, value);
    }
  };
  // Most references name no indicator ("author = \"lab\""): the lines that hold them are read
  // first, each once, and the whole text only when they give one. An indicator lies within its
  // line, so it is found there as in the whole text.
  std::size_t window_start = 0;
  std::size_t window_end = 0;
  for (const TextSpan& span : references.spans()) {
    if (span.start >= window_end) {
      if (window_end > window_start) {
        visit_article_iocs(text.substr(window_start, window_end - window_start), references, window_start, take_inside);
      }
      window_start = span.start;
      while (window_start > window_end && text[window_start - 1] != '\n') {
        --window_start;
      }
    }
    if (span.end > window_end) {
      window_end = std::min(text.find('\n', span.end), text.size());
    }
  }
  if (window_end > window_start) {
    visit_article_iocs(text.substr(window_start, window_end - window_start), references, window_start, take_inside);
  }
  if (inside.empty()) {
    return {};
  }
  inside.clear();
  std::vector<Seen> outside;
  visit_article_iocs(text, references, 0, [&](std::string_view type, std::string_view value, bool in_reference) {
    (in_reference ? inside : outside).emplace_back(type, value);
  });
  for (std::vector<Seen>* seen : {&inside, &outside}) {
    std::sort(seen->begin(), seen->end());
    seen->erase(std::unique(seen->begin(), seen->end()), seen->end());
  }
  std::vector<Seen> only_inside;
  std::set_difference(inside.begin(), inside.end(), outside.begin(), outside.end(), std::back_inserter(only_inside));
  RuleReferences found;
  for (const auto& [type, value] : only_inside) {
    found.iocs_.push_back({type, std::string(value)});
  }
  return found;
}

std::vector<FoundIoc> find_article_iocs(std::string_view original, const RuleReferences& references) {
  std::string refanged;
  const std::string_view text = refanged_text(original, refanged);
  std::vector<FoundIoc> found;
  visit_article_iocs(text, ReferenceSpans(), 0, [&](std::string_view type, std::string_view value, bool) {
    FoundIoc ioc{type, std::string(value)};
    if (!references.hold(ioc)) {
      found.push_back(std::move(ioc));
    }
  });
  return found;
}

Result<std::uint64_t> extract_and_store_iocs(db::Db& db, std::int64_t item_id, std::string_view text,
                                             std::string_view first_seen, std::ostream& err) {
  return store_article_iocs(db, item_id, find_article_iocs(text), first_seen, err);
}

Result<std::uint64_t> store_article_iocs(db::Db& db, std::int64_t item_id, const std::vector<FoundIoc>& found,
                                         std::string_view first_seen, std::ostream& err) {
  std::uint64_t attempts = 0;
  std::uint64_t failures = 0;
  std::optional<Error> first_error;
  for (const auto& ioc : found) {
    ++attempts;
    auto inserted = [&]() -> Result<void> {
      TRY_ASSIGN(auto stmt, db.prepare_cached(k_insert_ioc));
      // Read in place: the statement is reset as it goes back to the cache, below.
      TRY(stmt->bind_all(item_id, db::TextInPlace{ioc.type}, db::TextInPlace{ioc.value}, db::TextInPlace{first_seen}));
      TRY(stmt->execute());
      return {};
    }();
    if (!inserted) {
      if (inserted.error().fault == Fault::storage) {
        return tl::unexpected(std::move(inserted.error()));
      }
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
