/*
 * Picks the summary passage out of a stored Unit 42 article whose text still carries page code and
 * site furniture. The text has its no-break spaces made plain, gets line breaks before known code
 * and title literals, and is cut into normalised blocks at blank lines, or at single newlines when
 * that gives too few. `Blocks` holds them and remembers each body-text verdict.
 * `clean_unit42_text` tries, in order, the body block after an exact summary heading, the one
 * after any block naming such a heading, and the first body block of all. `is_unit42_body_block`
 * runs cheap literal tests before the regexes and the word count.
 */
#include "summarizer/unit42_cleaner.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "summarizer/text_scan.hpp"
#include "summarizer/text_units.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {

namespace {

// Page code and section titles that the stored text runs together with the prose; each gets a
// line of its own (the closing script tag ends one instead).
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> k_break_insertions = {{
    {"<link", "\n<link"},
    {"<script", "\n<script"},
    {"</script>", "</script>\n"},
    {"var ", "\nvar "},
    {"function ", "\nfunction "},
    {"webData.", "\nwebData."},
    {"globalConfig", "\nglobalConfig"},
    {R"({"@context")", "\n{\"@context\""},
    {"Threat Research Center", "\nThreat Research Center"},
    {"Recent cyberattacks attributed", "\nRecent cyberattacks attributed"},
    {"From Custom Binaries to Identity Abuse", "\nFrom Custom Binaries to Identity Abuse"},
    {"Moving Up the Escalation Ladder", "\nMoving Up the Escalation Ladder"},
    {"The Outlook: A Changed Strategic Calculus", "\nThe Outlook: A Changed Strategic Calculus"},
    {"Back to top", "\nBack to top"},
    {"Related Articles", "\nRelated Articles"},
    {"Get updates from Unit 42", "\nGet updates from Unit 42"},
}};

// Subscription, sharing, related-article, table-of-contents and video-player furniture, found
// anywhere in a lower-case block.
const Needles& boilerplate_anywhere() {
  // All lower case, because they are searched for in the output of `lower_for_ascii_tests`; a
  // needle with a capital letter could never be found.
  static const Needles needles = {"subscribe",
                                  "get updates",
                                  "your email",
                                  "captcha",
                                  "privacy statement",
                                  "terms of use",
                                  "related articles",
                                  "related general resources",
                                  "back to top",
                                  "table of contents",
                                  "your browser does not support the video tag",
                                  "default heading",
                                  "read the article",
                                  "seekbar",
                                  "volume"};
  return needles;
}

// Tested only at the start of the lowered block; the space after "share" keeps blocks opening with
// "shared" or "shares" as possible prose.
constexpr std::array<std::string_view, 3> k_boilerplate_prefixes = {"share ", "related posts", "read also"};

// Prefixes of the lowered block. "cortex" has no trailing space, so it also catches longer words
// that begin with it, while "recent " needs the space and so passes "recently".
constexpr std::array<std::string_view, 12> k_navigation_prefixes = {"cortex",
                                                                    "categories:",
                                                                    "tags:",
                                                                    "author:",
                                                                    "published:",
                                                                    "by:",
                                                                    "threat research center",
                                                                    "related products",
                                                                    "recent ",
                                                                    "next:",
                                                                    "menu",
                                                                    "unit 42 incident response"};
// Compared with the whole lowered block, so only a block that is exactly one of these words is
// navigation.
constexpr std::array<std::string_view, 2> k_navigation_blocks = {"insights", "general"};

const Needles& unit42_page_code() {
  // Lower case for the same reason as the boilerplate needles; one hit anywhere in a block is
  // enough to refuse it as body text.
  static const Needles needles = {"var ",
                                  "function ",
                                  "ajax_url",
                                  "maindomain_lang",
                                  "main_site_url",
                                  "webdata.",
                                  "globalconfig",
                                  "window.",
                                  "document.",
                                  "jquery",
                                  "xmlhttprequest",
                                  "appendchild",
                                  "onreadystatechange",
                                  "recaptcha",
                                  "grecaptcha",
                                  "coveo",
                                  "lozad",
                                  "wp-content/",
                                  "wp-admin/",
                                  "sourceurl=",
                                  "sourcemappingurl",
                                  "<link",
                                  "<script",
                                  "</script",
                                  "@context"};
  return needles;
}

// Searched in the block as written, not lowered; any brace or ");" refuses a block, even one that
// is otherwise prose.
const Needles& code_punctuation() {
  static const Needles needles = {"{", "}", ");"};
  return needles;
}

// Counted rather than tested for one: `has_script_boilerplate` needs `k_min_script_markers` of
// them in a text.
const Needles& script_markers() {
  static const Needles needles = {"var maindomain_lang",
                                  "var main_site_url",
                                  "ajax_url",
                                  "function getparameterbyname",
                                  "webdata.",
                                  "globalconfig",
                                  "<link rel=",
                                  "wp-admin/admin-ajax.php",
                                  "criticaltop.min.css",
                                  "criticaltopproductnav.min.css",
                                  "deferedproductnav.min.css",
                                  "jquery",
                                  "document.",
                                  "window."};
  return needles;
}

// Built in the table's order, so the needle index a search reports is the row of
// `k_break_insertions` that holds the replacement.
const Needles& break_literals() {
  static const Needles needles = [] {
    std::array<std::string_view, k_break_insertions.size()> literals{};
    std::transform(k_break_insertions.begin(), k_break_insertions.end(), literals.begin(),
                   [](const auto& insertion) { return insertion.first; });
    return Needles(literals);
  }();
  return needles;
}

constexpr std::size_t k_min_blocks = 4;
// Also the limit passed to `word_count`, so counting stops as soon as the twelfth word is seen.
constexpr std::size_t k_min_body_words = 12;
// A block shorter than this that matches `short_heading` is taken for a heading even when it has
// twelve words.
constexpr std::size_t k_min_unheaded_body_bytes = 65;
// Joining goes on only while the passage is at most this long, so a 300-byte passage takes no
// further block.
constexpr std::size_t k_short_passage_bytes = 299;
constexpr std::size_t k_min_script_markers = 2;

const text::Regex& unit42_field_label() {
  // Under (?i) the leading [A-Z] matches lower case too. Any block that opens with two to 41 label
  // characters, a colon and white space reads as a field, e.g. "Threat actor: Foo ...".
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s*[A-Z][A-Za-z0-9 /()'-]{1,40}:\s+)");
  return re;
}

const text::Regex& short_heading() {
  // The class has no full stop and the match must run to the end, so a block containing a sentence
  // ending in "." never reads as a heading.
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-]{1,60}\s*$)");
  return re;
}

const text::Regex& list_bullet() {
  // A dash, star, bullet or en or em dash, or a number with "." or ")", each followed by white
  // space.
  static const text::Regex re = text::Regex::fixed(R"(^\s*(?:[-*•–—]\s+|\d+[.)]\s+))");
  return re;
}

const text::Regex& summary_heading() {
  // Only a block that is the heading phrase alone; `clean_unit42_text` falls back to a looser
  // substring test.
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s*(?:executive\s+summary|the\s+takeaway)\s*$)");
  return re;
}

// `text` with each break insertion made. No literal holds another or overlaps one, so one
// pass from the left makes what making them one after the other would.
std::string with_breaks(std::string_view text) {
  std::string out;
  // Room for about one added newline per 32 bytes, since each insertion adds one byte.
  out.reserve(text.size() + text.size() / 32);
  std::size_t copied = 0;
  // Each search starts at `copied`, so it finds the leftmost literal that has not yet been copied.
  while (const auto hit = break_literals().find(text, copied)) {
    const auto& [literal, replacement] = k_break_insertions[hit->needle];
    out.append(text, copied, hit->pos - copied);
    out += replacement;
    // Moving past the literal means the replacement, which contains the literal, is never matched
    // again.
    copied = hit->pos + literal.size();
  }
  out.append(text, copied);
  return out;
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// `lower` must already be lowered; the needles and prefixes are all lower case.
bool is_boilerplate_lower(std::string_view lower) {
  return starts_with_any(lower, k_boilerplate_prefixes) || boilerplate_anywhere().any_in(lower);
}

// The pieces of `text` between `separator`s, normalised (and so trimmed), empty ones dropped.
std::vector<std::string> blocks_split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string> blocks;
  std::size_t start = 0;
  // `<=` lets the piece after the last separator be read. For "a\n\nb" the blocks are "a" (end 1,
  // start 3) and "b" (end 4), then start becomes 6 and the loop ends. Empty text gives one empty
  // piece, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    end = end == std::string_view::npos ? text.size() : end;
    std::string block = normalise_line(text.substr(start, end - start));
    if (!block.empty()) {
      blocks.push_back(std::move(block));
    }
    // After the last piece, `end` is the text size, so `start` goes past it and the loop stops.
    start = end + separator.size();
  }
  return blocks;
}

// The blocks of a text, each tested as body text at most once.
class Blocks {
public:
  // One empty slot per block; a slot is filled the first time that block is tested.
  explicit Blocks(std::vector<std::string> blocks) : blocks_(std::move(blocks)), body_(blocks_.size()) {}

  std::size_t size() const { return blocks_.size(); }
  const std::string& operator[](std::size_t i) const { return blocks_[i]; }

  // `i` must be below size(). The const methods fill the cache, which is why `body_` is mutable.
  bool is_body(std::size_t i) const {
    if (!body_[i]) {
      body_[i] = is_unit42_body_block(blocks_[i]);
    }
    return *body_[i];
  }

  // The first body block at or after `from`; size() when there is none.
  std::size_t first_body(std::size_t from) const {
    while (from < size() && !is_body(from)) {
      ++from;
    }
    return from;
  }

  // The passage that starts at block `first`: further body blocks join while it is short,
  // `max_joined` of them at most.
  std::string passage_from(std::size_t first, std::size_t max_joined) const {
    // `first` is used as given, even when it is not a body block. The join stops at the first
    // non-body block, at `max_joined` joins, or once the passage is over 299 bytes. For example, a
    // 200-byte block plus a 150-byte one gives 351 bytes, and no more are joined.
    std::string passage = blocks_[first];
    for (std::size_t next = first + 1, joined = 0;
         joined < max_joined && passage.size() <= k_short_passage_bytes && next < size() && is_body(next);
         ++next, ++joined) {
      passage += ' ';
      passage += blocks_[next];
    }
    return passage;
  }

  // The passage that starts at the first body block after the first block that `is_heading`
  // accepts; nothing when there is no such heading or no body block after it.
  template <class IsHeading> std::optional<std::string> passage_after(IsHeading is_heading) const {
    // The heading may be any block, body or not; only the blocks after it are tried as body text.
    const auto heading = std::find_if(blocks_.begin(), blocks_.end(), is_heading);
    if (heading == blocks_.end()) {
      return std::nullopt;
    }
    const std::size_t body = first_body(static_cast<std::size_t>(heading - blocks_.begin()) + 1);
    if (body == size()) {
      return std::nullopt;
    }
    // A passage after a heading takes at most one more block.
    return passage_from(body, 1);
  }

private:
  std::vector<std::string> blocks_;
  mutable std::vector<std::optional<bool>> body_;
};

} // namespace

std::optional<std::string> clean_unit42_text(std::string_view content) {
  // No-break spaces are replaced first, so a "var" followed by one still matches the "var "
  // literal and gets its break.
  const std::string text = with_breaks(replace_nbsp(content));
  std::vector<std::string> pieces = blocks_split_at(text, "\n\n");
  // Text with too few blank lines, say one block in all, is cut at every newline instead.
  if (pieces.size() < k_min_blocks) {
    pieces = blocks_split_at(text, "\n");
  }
  const Blocks blocks(std::move(pieces));

  if (auto passage = blocks.passage_after([](const std::string& b) { return summary_heading().is_match(b); })) {
    return passage;
  }
  // Looser than `summary_heading`: any block containing either phrase, such as "Executive Summary:
  // key points". The passage still starts after that block, not at it.
  if (auto passage = blocks.passage_after([](const std::string& b) {
        const std::string lower = lower_for_ascii_tests(b);
        return lower.find("executive summary") != std::string::npos || lower.find("the takeaway") != std::string::npos;
      })) {
    return passage;
  }
  const std::size_t first = blocks.first_body(0);
  if (first == blocks.size()) {
    return std::nullopt;
  }
  // With `blocks.size()` as the cap, only the passage length and the first non-body block stop the
  // joining.
  return blocks.passage_from(first, blocks.size());
}

bool is_unit42_body_block(std::string_view block) {
  if (block.empty()) {
    return false;
  }
  // Only the literal tests and the navigation comparison use the lowered copy. The regexes and
  // brace test use the block as written, and the regexes are case-insensitive anyway.
  const std::string lower = lower_for_ascii_tests(block);
  // The cheap tests first: page code is mostly told by its braces.
  if (starts_with_any(lower, k_navigation_prefixes) ||
      std::find(k_navigation_blocks.begin(), k_navigation_blocks.end(), lower) != k_navigation_blocks.end() ||
      code_punctuation().any_in(block) || unit42_field_label().is_match(block) || list_bullet().is_match(block) ||
      unit42_page_code().any_in(lower) || is_boilerplate_lower(lower)) {
    return false;
  }
  // A block of twelve words or more still fails when it is under 65 bytes and matches
  // `short_heading`.
  return word_count(block, k_min_body_words) >= k_min_body_words &&
         (block.size() >= k_min_unheaded_body_bytes || !short_heading().is_match(block));
}

bool is_unit42_boilerplate(std::string_view block) { return is_boilerplate_lower(lower_for_ascii_tests(block)); }

bool has_script_boilerplate(std::string_view text) {
  // The text is trimmed, lowered and then counted against the markers; it needs two of them.
  return script_markers().count_in(lower_for_ascii_tests(text::trim(text))) >= k_min_script_markers;
}

} // namespace cti::summarizer
