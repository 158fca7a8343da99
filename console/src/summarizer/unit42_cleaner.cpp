#include "summarizer/unit42_cleaner.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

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

constexpr std::array<std::string_view, 6> k_boilerplate_anywhere = {"subscribe", "get updates",       "your email",
                                                                    "captcha",   "privacy statement", "terms of use"};
constexpr std::array<std::string_view, 3> k_boilerplate_prefixes = {"share ", "related posts", "read also"};
constexpr std::array<std::string_view, 9> k_player_and_lists = {"related articles",
                                                                "related general resources",
                                                                "back to top",
                                                                "table of contents",
                                                                "your browser does not support the video tag",
                                                                "default heading",
                                                                "read the article",
                                                                "seekbar",
                                                                "volume"};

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
constexpr std::array<std::string_view, 2> k_navigation_blocks = {"insights", "general"};
constexpr std::array<std::string_view, 25> k_page_code = {
    "var ",       "function ", "ajax_url", "maindomain_lang", "main_site_url", "webdata.",           "globalconfig",
    "window.",    "document.", "jquery",   "xmlhttprequest",  "appendchild",   "onreadystatechange", "recaptcha",
    "grecaptcha", "coveo",     "lozad",    "wp-content/",     "wp-admin/",     "sourceurl=",         "sourcemappingurl",
    "<link",      "<script",   "</script", "@context"};
constexpr std::array<std::string_view, 3> k_code_punctuation = {"{", "}", ");"};

constexpr std::array<std::string_view, 14> k_script_markers = {"var maindomain_lang",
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

constexpr std::size_t k_min_blocks = 4;
constexpr std::size_t k_min_body_words = 12;
constexpr std::size_t k_min_unheaded_body_bytes = 65;
constexpr std::size_t k_short_passage_bytes = 299;
constexpr std::size_t k_min_script_markers = 2;

const text::Regex& field_label() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s*[A-Z][A-Za-z0-9 /()'-]{1,40}:\s+)");
  return re;
}

const text::Regex& short_heading() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-]{1,60}\s*$)");
  return re;
}

const text::Regex& list_bullet() {
  static const text::Regex re = text::Regex::fixed(R"(^\s*(?:[-*•–—]\s+|\d+[.)]\s+))");
  return re;
}

const text::Regex& summary_heading() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s*(?:executive\s+summary|the\s+takeaway)\s*$)");
  return re;
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// The pieces of `text` between `separator`s, normalised (and so trimmed), empty ones dropped.
std::vector<std::string> blocks_split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string> blocks;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    end = end == std::string_view::npos ? text.size() : end;
    std::string block = normalise_line(text.substr(start, end - start));
    if (!block.empty()) {
      blocks.push_back(std::move(block));
    }
    start = end + separator.size();
  }
  return blocks;
}

// The passage that starts at `blocks[first]`: further body blocks join while it is short,
// `max_joined` of them at most.
std::string passage_from(const std::vector<std::string>& blocks, std::size_t first, std::size_t max_joined) {
  std::string passage = blocks[first];
  for (std::size_t next = first + 1, joined = 0; joined < max_joined && passage.size() <= k_short_passage_bytes &&
                                                 next < blocks.size() && is_unit42_body_block(blocks[next]);
       ++next, ++joined) {
    passage += ' ';
    passage += blocks[next];
  }
  return passage;
}

// The passage that starts at the first body block after the first block that `is_heading`
// accepts; nothing when there is no such heading or no body block after it.
std::optional<std::string> passage_after(const std::vector<std::string>& blocks,
                                         const std::function<bool(const std::string&)>& is_heading) {
  const auto heading = std::find_if(blocks.begin(), blocks.end(), is_heading);
  if (heading == blocks.end()) {
    return std::nullopt;
  }
  const auto body =
      std::find_if(heading + 1, blocks.end(), [](const std::string& block) { return is_unit42_body_block(block); });
  if (body == blocks.end()) {
    return std::nullopt;
  }
  return passage_from(blocks, static_cast<std::size_t>(body - blocks.begin()), 1);
}

} // namespace

std::optional<std::string> clean_unit42_text(std::string_view content) {
  std::string text = replace_nbsp(content);
  for (const auto& [literal, replacement] : k_break_insertions) {
    text = text::replace_all(text, literal, replacement);
  }
  std::vector<std::string> blocks = blocks_split_at(text, "\n\n");
  if (blocks.size() < k_min_blocks) {
    blocks = blocks_split_at(text, "\n");
  }

  if (auto passage = passage_after(blocks, [](const std::string& b) { return summary_heading().is_match(b); })) {
    return passage;
  }
  if (auto passage = passage_after(blocks, [](const std::string& b) {
        const std::string lower = text::to_lower(b);
        return lower.find("executive summary") != std::string::npos || lower.find("the takeaway") != std::string::npos;
      })) {
    return passage;
  }
  const auto first =
      std::find_if(blocks.begin(), blocks.end(), [](const std::string& block) { return is_unit42_body_block(block); });
  if (first == blocks.end()) {
    return std::nullopt;
  }
  return passage_from(blocks, static_cast<std::size_t>(first - blocks.begin()), blocks.size());
}

bool is_unit42_body_block(std::string_view block) {
  const std::size_t words = word_count(block);
  if (block.empty()) {
    return false;
  }
  const std::string lower = text::to_lower(block);
  if (starts_with_any(lower, k_navigation_prefixes) ||
      std::find(k_navigation_blocks.begin(), k_navigation_blocks.end(), lower) != k_navigation_blocks.end() ||
      is_unit42_boilerplate(block) || contains_any(lower, k_page_code) || contains_any(block, k_code_punctuation) ||
      field_label().is_match(block) || list_bullet().is_match(block)) {
    return false;
  }
  return words >= k_min_body_words && (block.size() >= k_min_unheaded_body_bytes || !short_heading().is_match(block));
}

bool is_unit42_boilerplate(std::string_view block) {
  const std::string lower = text::to_lower(block);
  return contains_any(lower, k_boilerplate_anywhere) || starts_with_any(lower, k_boilerplate_prefixes) ||
         contains_any(lower, k_player_and_lists);
}

bool has_script_boilerplate(std::string_view text) {
  return count_present(text::to_lower(text::trim(text)), k_script_markers) >= k_min_script_markers;
}

} // namespace cti::summarizer
