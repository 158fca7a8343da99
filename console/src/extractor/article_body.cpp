#include "extractor/article_body.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extractor/html_document.hpp"
#include "extractor/page_scan.hpp"
#include "extractor/selector_extractor.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::extractor {

namespace {

constexpr std::string_view k_containers[] = {
    "article",
    "main",
    "[role=main]",
    ".post-content,.entry-content,.article-body,.story-body,.content,.post-body,#content",
};
constexpr std::string_view k_blocks = "p, div, li, pre, code, td, th";
constexpr std::string_view k_div_block_children = "p, li, h1, h2, ul, ol";
// What the blocks of a page read of its text at most: this many times all of it, and this much.
constexpr std::size_t k_block_text_multiple = 8;
constexpr std::size_t k_block_text_base = std::size_t{1} << 20;
// How many blocks in a row with the text of the one before them read it again at no cost.
constexpr std::size_t k_free_block_rereads = 16;

constexpr std::size_t k_min_line_words = 3;
constexpr std::size_t k_min_line_bytes = 60;
constexpr std::size_t k_min_block_bytes = 40;
constexpr std::size_t k_lead_block_words = 6;

bool is_noise_line(std::string_view line) {
  static const text::Regex tracker =
      text::Regex::fixed(R"((?xi) ^\s*(;?NREUM|window\.|dataLayer|gtag|Optanon|OneTrust|document\.|cookie)\b)");
  // [[:alnum:]] means ASCII here; under Unicode matching it would cover every script.
  static const text::Regex style_rule = text::Regex::fixed(R"((?i)^\s*[@.#]?[A-Za-z0-9_\-]+\s*\{[^}]*\}\s*$)");
  static const text::Regex brace_only = text::Regex::fixed(R"(^\s*[{};]+\s*$)");
  return tracker.is_match(line) || style_rule.is_match(line) || brace_only.is_match(line);
}

// The key two blocks are compared by: trimmed, lower-cased, white space runs as one blank.
std::string block_key(std::string_view text) {
  const std::string lowered = text::to_lower(text);
  std::string key;
  for (const auto word : text::split_whitespace(lowered)) {
    if (!key.empty()) {
      key += ' ';
    }
    key.append(word);
  }
  return key;
}

std::string replace_nbsp(std::string_view text) {
  constexpr std::string_view k_nbsp = "\xC2\xA0";
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t pos = text.find(k_nbsp); pos != std::string_view::npos; pos = text.find(k_nbsp, from)) {
    out.append(text.substr(from, pos - from));
    out += ' ';
    from = pos + k_nbsp.size();
  }
  out.append(text.substr(from));
  return out;
}

// The block made of the element's kept lines, or empty when none is kept.
std::string block_text(std::string_view text) {
  std::string block;
  for (const auto raw_line : text::lines(text)) {
    const std::string_view line = text::trim(raw_line);
    if (line.empty() || is_noise_line(line)) {
      continue;
    }
    if (count_words(line) < k_min_line_words && line.size() < k_min_line_bytes) {
      continue;
    }
    if (!block.empty()) {
      block += ' ';
    }
    block.append(line);
  }
  return std::string(text::trim(block));
}

HtmlDocument::Node choose_container(const HtmlDocument& doc) {
  for (const std::string_view selector : k_containers) {
    if (HtmlDocument::Node node = doc.first(selector)) {
      return node;
    }
  }
  return doc.first("body");
}

// Marks the ancestors below `container` of each element of `selectors`. Marking each ancestor
// once keeps this linear on deeply nested pages.
std::unordered_set<HtmlDocument::Node> holders_of(const HtmlDocument& doc, HtmlDocument::Node container,
                                                  std::string_view selectors) {
  std::unordered_set<HtmlDocument::Node> holders;
  for (HtmlDocument::Node node : doc.select(container, selectors)) {
    for (HtmlDocument::Node up = myhtml_node_parent(node); up != nullptr && up != container;
         up = myhtml_node_parent(up)) {
      if (!holders.insert(up).second) {
        break; // its ancestors are marked already
      }
    }
  }
  return holders;
}

// The divs below `container` that wrap a paragraph-like element: their text is reached through
// those elements.
std::unordered_set<HtmlDocument::Node> wrapping_divs(const HtmlDocument& doc, HtmlDocument::Node container) {
  return holders_of(doc, container, k_div_block_children);
}

// Drops the second copy when the text opens with the same sentence twice.
std::string drop_repeated_opening(std::string text) {
  const std::size_t first = text.find_first_of(".!?");
  if (first == std::string::npos) {
    return text;
  }
  const std::size_t second = text.find_first_of(".!?", first + 1);
  if (second == std::string::npos) {
    return text;
  }
  const std::size_t p1 = first + 1;
  const std::size_t p2 = second + 1;
  const std::string_view view(text);
  const std::string_view opening = text::trim(view.substr(0, p1));
  if (block_key(opening) != block_key(text::trim(view.substr(p1, p2 - p1)))) {
    return text;
  }
  return std::string(opening) + std::string(view.substr(p2));
}

// The cells that syntax highlighters and code hosts draw one line of code in, a table row per line.
constexpr std::string_view k_code_cells = "td[class*=code]";

// The node after `node` in document order within the subtree of `top`, or null.
HtmlDocument::Node next_in(HtmlDocument::Node node, HtmlDocument::Node top) {
  if (HtmlDocument::Node child = myhtml_node_child(node); child != nullptr) {
    return child;
  }
  for (; node != nullptr && node != top; node = myhtml_node_parent(node)) {
    if (HtmlDocument::Node next = myhtml_node_next(node); next != nullptr) {
      return next;
    }
  }
  return nullptr;
}

// True when the element is one line of code: a <div>, a <p>, or an element of a line class, that
// holds no block. The walk ends at the first block, so that a page of nested blocks is read once over.
bool is_code_line(HtmlDocument::Node node) {
  const myhtml_tag_id_t tag = HtmlDocument::tag(node);
  if (tag != MyHTML_TAG_DIV && tag != MyHTML_TAG_P && !HtmlDocument::names_line_class(node)) {
    return false;
  }
  for (HtmlDocument::Node inner = next_in(node, node); inner != nullptr; inner = next_in(inner, node)) {
    if (HtmlDocument::is_block(HtmlDocument::tag(inner))) {
      return false;
    }
  }
  return true;
}

bool is_blank_text(HtmlDocument::Node node) {
  std::size_t length = 0;
  const char* data = myhtml_node_text(node, &length);
  return data == nullptr || text::is_blank(std::string_view(data, length));
}

// True for what may stand between the lines of a block of code without being drawn as one: white
// space, a comment or a <br>.
bool is_between_lines(HtmlDocument::Node node) {
  const myhtml_tag_id_t tag = HtmlDocument::tag(node);
  return tag == MyHTML_TAG_BR || tag == MyHTML_TAG__COMMENT || (tag == MyHTML_TAG__TEXT && is_blank_text(node));
}

// True when the block or <code> `node` draws code a line per element, as editors and highlighters
// write it (a <div> per line, in a <div>, a <code> or a quote), and as posts print it (a <p> per
// line): two lines or more (see is_code_line), and beside them nothing but <br>s, comments and
// white space.
bool is_line_column(HtmlDocument::Node node) {
  // The children's tags first: most blocks hold something else, and their text is not walked.
  std::size_t lines = 0;
  for (HtmlDocument::Node child = myhtml_node_child(node); child != nullptr; child = myhtml_node_next(child)) {
    const myhtml_tag_id_t child_tag = HtmlDocument::tag(child);
    if (is_between_lines(child)) {
      continue;
    }
    if (child_tag != MyHTML_TAG_DIV && child_tag != MyHTML_TAG_P && !HtmlDocument::names_line_class(child)) {
      return false;
    }
    ++lines;
  }
  if (lines < 2) {
    return false;
  }
  for (HtmlDocument::Node child = myhtml_node_child(node); child != nullptr; child = myhtml_node_next(child)) {
    if (!is_between_lines(child) && !is_code_line(child)) {
      return false;
    }
  }
  return true;
}

// What a <div> or <p> holds, read as a line of a run of code lines: all of it inline code (as the
// parser leaves a <code> of <div> lines that stood in a paragraph: a <div> per line, each holding a
// <code> of its own), nothing, or anything else.
enum class RunLine { code, empty, other };

RunLine run_line(HtmlDocument::Node node) {
  const myhtml_tag_id_t tag = HtmlDocument::tag(node);
  if (tag != MyHTML_TAG_DIV && tag != MyHTML_TAG_P) {
    return RunLine::other;
  }
  std::size_t code = 0;
  for (HtmlDocument::Node child = myhtml_node_child(node); child != nullptr; child = myhtml_node_next(child)) {
    if (HtmlDocument::is_inline_code(HtmlDocument::tag(child))) {
      code += myhtml_node_child(child) != nullptr ? 1 : 0; // an empty one draws nothing
    } else if (!is_between_lines(child)) {
      return RunLine::other;
    }
  }
  if (code > 1 || !is_code_line(node)) {
    return RunLine::other;
  }
  return code == 1 ? RunLine::code : RunLine::empty;
}

// A run of sibling lines that draw nothing but inline code, two or more of them (empty lines may
// stand between them): one block of code, from `first` to `last`.
struct CodeRun {
  HtmlDocument::Node first;
  HtmlDocument::Node last;
};

// The elements from `scope` down that draw code a line per element (is_line_column), and the code
// blocks that no single element holds, each a run of lines (see CodeRun), in document order; only
// the first when `first_only` is set.
struct LineBlocks {
  std::vector<HtmlDocument::Node> columns;
  std::vector<CodeRun> runs;
};

// Adds the runs of code lines among the children of `parent` to `runs`.
void add_code_runs(HtmlDocument::Node parent, std::vector<CodeRun>& runs) {
  std::optional<CodeRun> run;
  std::size_t lines = 0;
  const auto end_run = [&] {
    if (run && lines >= 2) {
      runs.push_back(*run);
    }
    run.reset();
    lines = 0;
  };
  for (HtmlDocument::Node child = myhtml_node_child(parent); child != nullptr; child = myhtml_node_next(child)) {
    if (is_between_lines(child)) {
      continue;
    }
    switch (run_line(child)) {
    case RunLine::code:
      run = run ? CodeRun{run->first, child} : CodeRun{child, child};
      ++lines;
      break;
    case RunLine::empty:
      break;
    case RunLine::other:
      end_run();
      break;
    }
  }
  end_run();
}

LineBlocks line_blocks(HtmlDocument::Node scope, bool first_only = false) {
  LineBlocks found;
  for (HtmlDocument::Node node = scope; node != nullptr; node = next_in(node, scope)) {
    // Lines stand in a block or a <code>: text and inline elements hold none.
    const myhtml_tag_id_t tag = HtmlDocument::tag(node);
    if (!HtmlDocument::is_block(tag) && tag != MyHTML_TAG_CODE) {
      continue;
    }
    if (is_line_column(node)) {
      found.columns.push_back(node);
    }
    add_code_runs(node, found.runs);
    if (first_only && (!found.columns.empty() || !found.runs.empty())) {
      break;
    }
  }
  return found;
}

// The elements whose text keeps its lines: each <pre>, <code> and <textarea>, each element that
// draws code a line per element (`columns`), and each element holding a <pre>, a <textarea>, a code
// cell (as a table that draws code a line per row does) or a <br> (as a paragraph that draws its
// lines does); and the runs of lines of inline code, each read from its first line (`runs`: the
// first line, and the text range of the run).
struct CodeBlocks {
  std::unordered_set<HtmlDocument::Node> elements;
  std::unordered_set<HtmlDocument::Node> columns;
  std::unordered_map<HtmlDocument::Node, HtmlDocument::TextRange> runs;

  bool contains(HtmlDocument::Node node) const { return elements.contains(node); }

  // The text the block read at `node` holds: a run's, else the element's own.
  HtmlDocument::TextRange range(const HtmlDocument& doc, HtmlDocument::Node node) const {
    const auto run = runs.find(node);
    return run == runs.end() ? doc.text_range(node) : run->second;
  }
};

CodeBlocks code_blocks(const HtmlDocument& doc, HtmlDocument::Node container) {
  CodeBlocks code;
  code.elements = holders_of(doc, container, "pre, textarea, br, " + std::string(k_code_cells));
  for (HtmlDocument::Node node : doc.select(container, "pre, code, textarea")) {
    code.elements.insert(node);
  }
  const LineBlocks lines = line_blocks(container);
  for (HtmlDocument::Node column : lines.columns) {
    code.elements.insert(column);
    code.columns.insert(column);
  }
  for (const CodeRun& run : lines.runs) {
    code.elements.insert(run.first);
    code.runs[run.first] = {doc.text_range(run.first).begin, doc.text_range(run.last).end};
  }
  return code;
}

// The line numbers that highlighters write into code blocks: elements of their own inside a line
// (as static site generators write them inline), or a column beside the code (a gutter), when
// they hold nothing but numbers; and the cells beside code cells.
constexpr std::string_view k_line_numbers =
    ".ln, .lnt, .linenos, .lineno, .line-number, .line-numbers-rows, .linenumber, .line-num, .linenodiv, .gutter, "
    ".rouge-gutter, .crayon-nums, .hljs-ln-numbers, .CodeMirror-linenumber";

bool holds_only_numbers(std::string_view text) {
  return text.find_first_not_of("0123456789 \t\n\r\f") == std::string_view::npos;
}

// The text ranges of the line numbers of `container`'s code (k_line_numbers, and the cells beside
// its code cells in their rows), in document order, an outer range before those inside it.
std::vector<HtmlDocument::TextRange> line_number_ranges(const HtmlDocument& doc, HtmlDocument::Node container) {
  std::vector<HtmlDocument::TextRange> ranges;
  const auto add = [&](HtmlDocument::Node node) {
    if (const HtmlDocument::TextRange range = doc.text_range(node); range.begin < range.end) {
      ranges.push_back(range);
    }
  };
  for (HtmlDocument::Node number : doc.select(container, k_line_numbers)) {
    if (holds_only_numbers(doc.text(number, ""))) {
      add(number);
    }
  }
  std::unordered_set<HtmlDocument::Node> rows;
  const auto code_cells = doc.select(container, k_code_cells);
  const std::unordered_set<HtmlDocument::Node> code_cell_set(code_cells.begin(), code_cells.end());
  for (HtmlDocument::Node cell : code_cells) {
    HtmlDocument::Node row = myhtml_node_parent(cell);
    if (row == nullptr || !rows.insert(row).second) {
      continue;
    }
    for (HtmlDocument::Node other = myhtml_node_child(row); other != nullptr; other = myhtml_node_next(other)) {
      if (!code_cell_set.contains(other)) {
        add(other);
      }
    }
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const auto& a, const auto& b) { return a.begin < b.begin || (a.begin == b.begin && a.end > b.end); });
  return ranges;
}

// True for a <div> that wraps a paragraph-like element and draws no code a line per element: it is
// read through those elements.
bool read_through(HtmlDocument::Node element, const std::unordered_set<HtmlDocument::Node>& wrapping,
                  const CodeBlocks& code) {
  return HtmlDocument::tag(element) == MyHTML_TAG_DIV && wrapping.contains(element) && !code.columns.contains(element);
}

// The text ranges of the outermost code blocks among `elements` that are read (a wrapping div is
// not), in document order; of those that `keep` holds for.
template <class Keep>
std::vector<HtmlDocument::TextRange>
code_ranges(const HtmlDocument& doc, const std::vector<HtmlDocument::Node>& elements, const CodeBlocks& code,
            const std::unordered_set<HtmlDocument::Node>& wrapping, Keep keep) {
  std::vector<HtmlDocument::TextRange> ranges;
  for (HtmlDocument::Node element : elements) {
    const HtmlDocument::TextRange range = code.range(doc, element);
    if (!code.contains(element) || read_through(element, wrapping, code) || range.begin == range.end ||
        !keep(element)) {
      continue;
    }
    if (ranges.empty() || range.begin >= ranges.back().end) {
      ranges.push_back(range);
    }
  }
  return ranges;
}

// True when the text of `range` lies within one of `ranges` (see code_ranges).
bool within_code(const std::vector<HtmlDocument::TextRange>& ranges, HtmlDocument::TextRange range) {
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), range.begin,
                       [](std::size_t begin, const HtmlDocument::TextRange& code) { return begin < code.begin; });
  return after != ranges.begin() && range.end <= std::prev(after)->end;
}

// True when the code block read at `element` is drawn as a block of its own, not within a line of
// prose as an inline <code> is: a block element, a text area, a <code> that holds a block, a run.
bool is_block_of_code(HtmlDocument::Node element, const CodeBlocks& code) {
  const myhtml_tag_id_t tag = HtmlDocument::tag(element);
  if (HtmlDocument::is_block(tag) || tag == MyHTML_TAG_TEXTAREA || code.runs.contains(element)) {
    return true;
  }
  for (HtmlDocument::Node inner = next_in(element, element); inner != nullptr; inner = next_in(inner, element)) {
    if (HtmlDocument::is_block(HtmlDocument::tag(inner))) {
      return true;
    }
  }
  return false;
}

// True for a line of code that draws nothing: blanks, and the zero-width characters that editors
// put in an empty line to keep its height.
bool draws_nothing(std::string_view line) {
  constexpr std::string_view k_zero_width[] = {"\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF"};
  for (line = text::trim(line); !line.empty(); line = text::trim(line)) {
    const auto* mark = std::find_if(std::begin(k_zero_width), std::end(k_zero_width),
                                    [&](std::string_view zero_width) { return line.starts_with(zero_width); });
    if (mark == std::end(k_zero_width)) {
      return false;
    }
    line.remove_prefix(mark->size());
  }
  return true;
}

// The lines of a code block as written, each without the blanks at its end (a line that draws
// nothing is empty), between two "```" lines: a rule that fills the block ends with it, as the rule
// finders' block ends read it, instead of running on into the prose after it.
std::string code_text(std::string_view text) {
  std::string block = "```\n";
  for (const auto line : text::lines(text)) {
    if (!draws_nothing(line)) {
      block.append(text::trim_end(line));
    }
    block += '\n';
  }
  return block + "```";
}

// `blocks` from `start` on, separated by a blank line.
std::string joined_from(const std::vector<std::string>& blocks, std::size_t start) {
  std::string joined;
  for (std::size_t i = start; i < blocks.size(); ++i) {
    if (!joined.empty()) {
      joined += "\n\n";
    }
    joined += blocks[i];
  }
  return joined;
}

// The article text's blocks in document order, unless their key (block_key) repeats one already
// taken.
class TextBlocks {
public:
  void add(std::string block, const std::string& key) {
    if (keys_.insert(key).second) {
      blocks_.push_back(std::move(block));
    }
  }

  // The blocks from the first of more than a few words on, separated by a blank line.
  std::string joined() const {
    const auto lead = std::find_if(blocks_.begin(), blocks_.end(),
                                   [](const std::string& block) { return count_words(block) > k_lead_block_words; });
    return joined_from(blocks_, lead == blocks_.end() ? 0 : static_cast<std::size_t>(lead - blocks_.begin()));
  }

private:
  std::vector<std::string> blocks_;
  std::unordered_set<std::string> keys_;
};

// What article_body reads.
struct Reading {
  bool text = true;   // the article text
  bool rules = false; // the rule text
  bool code = false;  // code blocks, for the rule text
};

// The texts of extract_article_body_and_code that `reading` asks for.
ArticleBody article_body(const HtmlDocument& doc, Reading reading) {
  HtmlDocument::Node container = choose_container(doc);
  if (container == nullptr) {
    return {};
  }
  const bool with_rules = reading.rules;
  const bool with_code = reading.rules && reading.code;
  const auto wrapping = wrapping_divs(doc, container);
  const CodeBlocks code = with_code ? code_blocks(doc, container) : CodeBlocks{};
  // Read for the rule text alone: code tables and text areas, and quotes and captions, where
  // rules are published too.
  std::vector<HtmlDocument::Node> elements =
      doc.select(container, with_rules ? std::string(k_blocks) + ", table, textarea, blockquote, figcaption"
                                       : std::string(k_blocks));
  // A container that draws code a line per element is one block of code, read before what it holds.
  if (code.columns.contains(container)) {
    elements.insert(elements.begin(), container);
  }
  const auto code_text_ranges = code_ranges(doc, elements, code, wrapping, [](HtmlDocument::Node) { return true; });
  const auto blocks_of_code = code_ranges(doc, elements, code, wrapping,
                                          [&](HtmlDocument::Node element) { return is_block_of_code(element, code); });
  const auto line_numbers = with_code ? line_number_ranges(doc, container) : std::vector<HtmlDocument::TextRange>{};

  TextBlocks text_blocks;
  // The rule text keeps every block as drawn, however short and however often its text recurs: a
  // rule printed a paragraph per line repeats the lines of the rule before it ("{", "condition:").
  // Only a reading of the same text twice is left out: a block inside the block of prose read
  // before it (last_prose), whose lines that one drew, and a code block inside one read (last_code).
  std::vector<std::string> rule_blocks;
  // The text of the last block of prose put into the rule text, and its size.
  HtmlDocument::TextRange last_prose{};
  std::size_t last_prose_bytes = 0;
  bool prose_last = false;
  // Each block reads all the text below it, so a block inside blocks (a list in a list item)
  // is read again with each of them: lists nested some hundreds deep would read the page's text
  // as many times over, and keep each reading as a block. What the blocks read is bounded by a
  // multiple of the page's text, far above what nested blocks of a real page read; a block
  // beyond what is left is passed over. A block holding just the text of the block before it
  // (<div>s around one paragraph) costs nothing more, up to a few such levels: its reading is the
  // same block, kept once.
  std::size_t readable = k_block_text_multiple * doc.text_bytes(container) + k_block_text_base;
  struct ReadBlock {
    HtmlDocument::TextRange range;
    std::size_t bytes = 0;
  };
  std::optional<ReadBlock> last_read;
  std::size_t rereads = 0; // of last_read's text
  // The last code block read: a code block inside it (a <code> in a <pre>, the gutter of a code
  // table) was read with it.
  std::optional<HtmlDocument::TextRange> last_code;
  for (HtmlDocument::Node element : elements) {
    const myhtml_tag_id_t tag = HtmlDocument::tag(element);
    if (read_through(element, wrapping, code)) {
      continue;
    }
    const ReadBlock here{doc.text_range(element), doc.text_bytes(element)};
    // Inside the last block read and as long: the same text.
    const bool read_before = last_read && here.bytes == last_read->bytes &&
                             here.range.begin >= last_read->range.begin && here.range.end <= last_read->range.end;
    if (read_before && rereads < k_free_block_rereads) {
      ++rereads;
      last_read = here;
    } else if (here.bytes <= readable) {
      readable -= here.bytes;
      rereads = read_before ? rereads + 1 : 0;
      last_read = here;
    } else {
      continue;
    }
    const bool is_code = with_code && code.contains(element);
    const bool rule_text_only = tag == MyHTML_TAG_TABLE || tag == MyHTML_TAG_TEXTAREA || tag == MyHTML_TAG_BLOCKQUOTE ||
                                tag == MyHTML_TAG_FIGCAPTION;
    // A table that is not code is read through its cells, a quote that wraps paragraphs through them.
    if (rule_text_only && !is_code && (tag == MyHTML_TAG_TABLE || wrapping.contains(element))) {
      continue;
    }
    std::string text;
    if (reading.text) {
      text = text::trim(replace_nbsp(doc.line_text(element)));
      if (text.empty()) {
        continue;
      }
    }
    const HtmlDocument::TextRange code_range = code.range(doc, element);
    const bool read_with_code = last_code && code_range.begin >= last_code->begin && code_range.end <= last_code->end;
    if (const std::string code_lines =
            replace_nbsp(is_code && !read_with_code ? doc.code_text(code_range, line_numbers) : "");
        !text::is_blank(code_lines)) {
      // The prose block read just before, around this code and as long, held nothing else (a
      // paragraph that is all a <code>): its text is read here, with its lines.
      if (prose_last && code_range.begin >= last_prose.begin && code_range.end <= last_prose.end &&
          last_prose_bytes == here.bytes) {
        rule_blocks.pop_back();
      }
      rule_blocks.push_back(code_text(code_lines));
      last_code = code_range;
      prose_last = false;
    }
    // A <div> that draws code a line per <p>, and the container, are read as text through what they hold.
    if (element == container || (tag == MyHTML_TAG_DIV && wrapping.contains(element))) {
      continue;
    }
    // The text of a code block is read there with its lines, once: a block whose text is all
    // inside one (a paragraph around a <code>, a cell of a code table) is not read again, and one
    // around a block of code and more (a column of line numbers beside an editor's lines) without it.
    // Prose is read whole, each line as drawn and kept however short, a no-break space a blank: a
    // rule written in a paragraph, a line of the markup's layout inside it, or a paragraph per
    // line, is read as the page shows it.
    // A block inside the last block of prose read drew its lines there already (a list item of a
    // label and a paragraph per line, a <div> of a label and a <div> per line): read again, a rule
    // among them would be stored twice.
    const bool within_prose =
        last_prose.begin < last_prose.end && here.range.begin >= last_prose.begin && here.range.end <= last_prose.end;
    if (with_rules && !is_code && !within_code(code_text_ranges, here.range) && !within_prose) {
      std::string rules = replace_nbsp(doc.drawn_text(element, blocks_of_code));
      if (!text::is_blank(rules)) {
        rule_blocks.push_back(std::move(rules));
        last_prose = here.range;
        last_prose_bytes = here.bytes;
        prose_last = true;
      }
    }
    if (!reading.text) {
      continue;
    }
    std::string block = block_text(text);
    if (block.size() < k_min_block_bytes) {
      continue;
    }
    const std::string key = block_key(block);
    if (!rule_text_only) {
      text_blocks.add(std::move(block), key);
    }
  }
  return {drop_repeated_opening(text_blocks.joined()), joined_from(rule_blocks, 0)};
}

} // namespace

std::string extract_article_body(std::string_view html) { return article_body(HtmlDocument(html), {}).text; }

std::string extract_article_body(const HtmlDocument& doc) { return article_body(doc, {}).text; }

namespace {

// The reading of `doc`, parsed from `html`, with the rule text when `rules` is set.
Reading reading_of(const HtmlDocument& doc, std::string_view html, bool text, bool rules) {
  return {text, rules, rules && may_hold_code_blocks(doc, html)};
}

} // namespace

ArticleBody extract_article_body_and_code(std::string_view html) {
  const HtmlDocument doc(html);
  return extract_article_body_and_code(doc, html);
}

ArticleBody extract_article_body_and_code(const HtmlDocument& doc, std::string_view html) {
  return article_body(doc, reading_of(doc, html, true, may_hold_rules(doc)));
}

std::string extract_rule_text(const HtmlDocument& doc, std::string_view html) {
  return may_hold_rules(doc) ? read_rule_text(doc, html) : std::string();
}

std::string read_rule_text(const HtmlDocument& doc, std::string_view html) {
  return article_body(doc, reading_of(doc, html, false, true)).rule_text;
}

bool may_hold_code_blocks(const HtmlDocument& doc, std::string_view html) {
  if (may_hold_code_blocks(html)) {
    return true;
  }
  if (doc.root() == nullptr) {
    return false;
  }
  const LineBlocks lines = line_blocks(doc.root(), true);
  return !lines.columns.empty() || !lines.runs.empty();
}

} // namespace cti::extractor
