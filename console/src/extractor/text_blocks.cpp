/*
 * Reads a short passage out of an HTML page by plain text substitution. html_to_text_blocks strips
 * wrap hints and no-break spaces, and break_at_block_tags turns block tags into blank lines.
 * Scripts, styles and remaining tags are then replaced by blanks, and join_line_blocks splits the
 * result into blocks at empty lines. The heading search and the passage walk both work on those
 * blocks.
 */
#include "extractor/text_blocks.hpp"

#include <algorithm>
#include <array>

#include "extractor/wrap_hints.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace cti::extractor {

std::string break_at_block_tags(std::string_view html) {
  static constexpr std::array<std::string_view, 14> k_block_tags = {"</p>",  "</div>", "</li>", "</section>", "<br>",
                                                                    "<br/>", "<br />", "</h1>", "</h2>",      "</h3>",
                                                                    "</h4>", "<p>",    "<div>", "<section>"};
  // Each tag holds its only '<' at its start, so no two occurrences overlap and one pass from
  // '<' to '<' replaces what replacing the tags one after the other would.
  std::string text;
  text.reserve(html.size());
  std::size_t copied = 0;
  // After a replacement `lt` is set to copied - 1, so the next search starts right after the
  // replaced tag. For "<p>a": lt = 0, copied = 3, lt = 2, and the next find starts at 3.
  for (std::size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
    const std::string_view rest = html.substr(lt);
    const auto tag =
        std::find_if(k_block_tags.begin(), k_block_tags.end(), [&](std::string_view t) { return rest.starts_with(t); });
    if (tag != k_block_tags.end()) {
      text.append(html, copied, lt - copied);
      text += "\n\n";
      copied = lt + tag->size();
      lt = copied - 1;
    }
  }
  // Copies the tail after the last replaced tag, or all of `html` when none matched.
  text.append(html, copied);
  return text;
}

namespace detail {

std::vector<std::string> join_line_blocks(std::string_view text, const text::Regex& blanks) {
  std::vector<std::string> blocks;
  std::string current;
  bool open = false;
  // `open` tells whether `current` holds text, so runs of empty lines yield no empty block. For
  // example, "a\n b\n\n\nc" gives {"a b", "c"}.
  for (const std::string_view raw : text::lines(text)) {
    // The line is trimmed both before and after the blank runs become one space, so no space is
    // left at either end.
    const std::string line(text::trim(blanks.replace_all(text::trim(raw), " ")));
    if (line.empty()) {
      if (open) {
        blocks.push_back(std::move(current));
        current.clear();
        open = false;
      }
      continue;
    }
    if (open) {
      current += ' ';
    }
    current += line;
    open = true;
  }
  if (open) {
    blocks.push_back(std::move(current));
  }
  return blocks;
}

} // namespace detail

namespace {

// Compares in lower case. "tags" ends the passage only when followed by a space or standing alone,
// so "Tags: loader" does not.
bool ends_passage(std::string_view block) {
  const std::string lower = text::to_lower(block);
  const std::string_view view(lower);
  return view.starts_with("additional resources") || view.starts_with("about unit 42") ||
         view.starts_with("about unit42") || view.starts_with("tags ") || view == "tags";
}

// Counts every '.', '!' and '?', so "A. B. C? D!" counts four and "example.com" counts one.
std::size_t sentence_marks(std::string_view block) {
  std::size_t count = 0;
  for (const char c : block) {
    if (c == '.' || c == '!' || c == '?') {
      ++count;
    }
  }
  return count;
}

} // namespace

std::optional<std::string> html_to_text_blocks(std::string_view page) {
  // Once inside an element, no closing mark after it means none after any later start either.
  static const text::Regex script = text::Regex::fixed(R"((?is)<script(*COMMIT)[^>]*>.*?</script>)");
  static const text::Regex style = text::Regex::fixed(R"((?is)<style(*COMMIT)[^>]*>.*?</style>)");
  // A '<' must be followed by some character other than '>', so "<>" is left in the text.
  static const text::Regex any_tag = text::Regex::fixed(R"((?is)<[^>](*COMMIT)[^>]*>)");
  // Tabs, spaces and carriage returns only; newlines stay, since they separate lines and blocks.
  static const text::Regex blanks = text::Regex::fixed(R"([ \t\r]+)");
  // Anchored to the whole block: "Executive Summary of the attack" is no heading.
  static const text::Regex summary_heading = text::Regex::fixed(R"((?i)^\s*executive\s+summary\s*$)");
  static const text::Regex takeaway_heading = text::Regex::fixed(R"((?i)^\s*the\s+takeaway\s*$)");

  // Wrap hints go first so that "ex<wbr>ample" joins before tags become blanks. No-break spaces
  // become plain spaces so that the heading patterns and `blanks` treat them as blanks.
  std::string text = break_at_block_tags(text::replace_all(without_wrap_hints(page), "\u00A0", " "));
  text = script.replace_all(text, " ");
  text = style.replace_all(text, " ");
  text = any_tag.replace_all(text, " ");
  const std::vector<std::string> blocks = detail::join_line_blocks(text, blanks);

  auto heading = blocks.end();
  // The summary pattern scans every block before the takeaway pattern runs, and any found heading
  // stops further scans, so a later summary beats an earlier takeaway.
  for (const text::Regex* pattern : {&summary_heading, &takeaway_heading}) {
    for (auto it = blocks.begin(); it != blocks.end() && heading == blocks.end(); ++it) {
      if (pattern->is_match(*it)) {
        heading = it;
      }
    }
  }
  if (heading == blocks.end()) {
    return std::nullopt;
  }

  std::string passage;
  std::size_t marks = 0;
  for (auto it = heading + 1; it != blocks.end(); ++it) {
    const std::string_view block = text::trim(*it);
    if (block.empty()) {
      continue;
    }
    if (ends_passage(block)) {
      break;
    }
    if (!passage.empty()) {
      passage += ' ';
    }
    passage += block;
    marks += sentence_marks(block);
    // The block that takes the count past three is kept whole, so a single block with four marks
    // is the entire passage.
    if (marks > 3) {
      break;
    }
  }
  // A heading followed directly by a closing block, or by nothing, gives no passage.
  if (passage.empty()) {
    return std::nullopt;
  }
  // The cut keeps at most 1200 bytes without splitting a character.
  return std::string(text::cut_to_bytes(passage, 1200));
}

} // namespace cti::extractor
