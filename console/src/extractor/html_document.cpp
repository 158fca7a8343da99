#include "extractor/html_document.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include <sys/mman.h>

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <myhtml/tree.h>

#include "extractor/html_budget.hpp"
#include "extractor/wrap_hints.hpp"
#include "text/ascii.hpp"
#include "util/handle.hpp"

namespace cti::extractor {

// Outside the anonymous namespace: HtmlDocument::Parser holds a tree, and a member of a class
// with linkage takes no type local to this file.
void destroy_html_tree(myhtml_tree_t* p) { myhtml_tree_destroy(p); }

namespace {

void destroy_myhtml(myhtml_t* p) { myhtml_destroy(p); }
void destroy_mycss(mycss_t* p) { mycss_destroy(p, true); }
void destroy_entry(mycss_entry_t* p) { mycss_entry_destroy(p, true); }
void destroy_finder(modest_finder_t* p) { modest_finder_destroy(p, true); }
void destroy_collection(myhtml_collection_t* p) { myhtml_collection_destroy(p); }

using MyHtml = Handle<myhtml_t, destroy_myhtml>;
using Tree = Handle<myhtml_tree_t, destroy_html_tree>;
using MyCss = Handle<mycss_t, destroy_mycss>;
using CssEntry = Handle<mycss_entry_t, destroy_entry>;
using Finder = Handle<modest_finder_t, destroy_finder>;
using Collection = Handle<myhtml_collection_t, destroy_collection>;

// One parser engine per thread: building it allocates a lot, a tree borrows it while it lives.
myhtml_t* thread_engine() {
  thread_local MyHtml engine = [] {
    MyHtml created(myhtml_create());
    if (created && myhtml_init(created.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
      created.reset();
    }
    return created;
  }();
  return engine.get();
}

// The parsed selector list; it lives as long as the entry that parsed it.
class SelectorList {
public:
  explicit SelectorList(std::string_view text) {
    if (!css_ || mycss_init(css_.get()) != MyCSS_STATUS_OK || !entry_ ||
        mycss_entry_init(css_.get(), entry_.get()) != MyCSS_STATUS_OK) {
      return;
    }
    mystatus_t status = MyCSS_STATUS_OK;
    list_ =
        mycss_selectors_parse(mycss_entry_selectors(entry_.get()), MyENCODING_UTF_8, text.data(), text.size(), &status);
    if (status != MyCSS_STATUS_OK || (list_ != nullptr && list_->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD)) {
      release();
    }
  }
  ~SelectorList() { release(); }
  SelectorList(const SelectorList&) = delete;
  SelectorList& operator=(const SelectorList&) = delete;

  mycss_selectors_list_t* get() const { return list_; }

private:
  void release() {
    if (list_ != nullptr) {
      mycss_selectors_list_destroy(mycss_entry_selectors(entry_.get()), list_, true);
      list_ = nullptr;
    }
  }
  MyCss css_{mycss_create()};
  CssEntry entry_{mycss_entry_create()};
  mycss_selectors_list_t* list_ = nullptr;
};

// The deepest the tree grows, as in browsers. For every start tag the tree builder looks down
// the stack of open elements (is a <p> open in button scope?), so without a bound a page of
// nested elements costs time in the square of its depth.
constexpr std::size_t k_max_depth = 512;

// Tags whose start never opens a level of the tree (void elements), that switch the tokenizer
// to raw text, or that the tree builder handles on their own.
bool opens_ordinary_level(myhtml_tag_id_t tag) {
  switch (tag) {
  case MyHTML_TAG_AREA:
  case MyHTML_TAG_BASE:
  case MyHTML_TAG_BASEFONT:
  case MyHTML_TAG_BGSOUND:
  case MyHTML_TAG_BR:
  case MyHTML_TAG_COL:
  case MyHTML_TAG_EMBED:
  case MyHTML_TAG_FRAME:
  case MyHTML_TAG_HR:
  case MyHTML_TAG_IMAGE:
  case MyHTML_TAG_IMG:
  case MyHTML_TAG_INPUT:
  case MyHTML_TAG_KEYGEN:
  case MyHTML_TAG_LINK:
  case MyHTML_TAG_MENUITEM:
  case MyHTML_TAG_META:
  case MyHTML_TAG_PARAM:
  case MyHTML_TAG_SOURCE:
  case MyHTML_TAG_TRACK:
  case MyHTML_TAG_WBR:
  case MyHTML_TAG_IFRAME:
  case MyHTML_TAG_NOEMBED:
  case MyHTML_TAG_NOFRAMES:
  case MyHTML_TAG_NOSCRIPT:
  case MyHTML_TAG_PLAINTEXT:
  case MyHTML_TAG_SCRIPT:
  case MyHTML_TAG_STYLE:
  case MyHTML_TAG_TEXTAREA:
  case MyHTML_TAG_TITLE:
  case MyHTML_TAG_XMP:
  case MyHTML_TAG_HTML:
  case MyHTML_TAG_HEAD:
  case MyHTML_TAG_BODY:
  case MyHTML_TAG_FRAMESET:
  case MyHTML_TAG_TEMPLATE:
    return false;
  default:
    return tag > MyHTML_TAG__DOCTYPE && tag != MyHTML_TAG__END_OF_FILE;
  }
}

// Sees every token before the tree builder does, and every node the tree builder inserts.
// A start tag that would open a level beyond the depth bound becomes a comment, and so does the
// end tag that closes it: the element is left out, and its text lands in the element at the
// bound, in document order. Once the tree holds its most items, every later token but the end of
// the page becomes one the tree builder ignores (a DOCTYPE in the body): the tree holds what came
// before. The token that crosses the bound may build again the formatting elements open before
// it, at most about as many more items as the tree held.
struct TreeBound {
  std::vector<myhtml_tag_id_t> left_out; // tags whose start became a comment, innermost last
  std::size_t items = 0;                 // nodes and their attributes inserted so far
  std::size_t max_items = 0;             // the most of them the tree may hold

  static void node_inserted(myhtml_tree_t*, myhtml_tree_node_t* node, void* self) {
    auto& bound = *static_cast<TreeBound*>(self);
    ++bound.items;
    if (node->token != nullptr) {
      for (const myhtml_token_attr_t* attr = node->token->attr_first; attr != nullptr; attr = attr->next) {
        ++bound.items;
      }
    }
  }

  static void* before_token(myhtml_tree_t* tree, myhtml_token_node_t* token, void* self) {
    auto& bound = *static_cast<TreeBound*>(self);
    const myhtml_tag_id_t tag = token->tag_id;
    if (bound.items >= bound.max_items) {
      if (tag != MyHTML_TAG__END_OF_FILE) {
        token->tag_id = MyHTML_TAG__DOCTYPE;
      }
      return self;
    }
    if (myhtml_token_node_is_close(token)) {
      if (!bound.left_out.empty() && bound.left_out.back() == tag) {
        bound.left_out.pop_back();
        token->tag_id = MyHTML_TAG__COMMENT;
      }
    } else if (tree->open_elements->length >= k_max_depth && opens_ordinary_level(tag)) {
      if (!myhtml_token_node_is_close_self(token)) {
        bound.left_out.push_back(tag);
      }
      token->tag_id = MyHTML_TAG__COMMENT;
    }
    return self;
  }
};

// The most the parser's tree costs for each tag or attribute (html_budget.hpp).
constexpr std::size_t k_max_tree_bytes_per_item = 600;

// The bytes of the white space that the markup's layout is written with.
constexpr std::string_view k_blanks = " \t\n\r\f";

// The table's own levels, between which a page draws no text: white space there is layout.
bool is_table_frame(myhtml_tag_id_t tag) {
  return tag == MyHTML_TAG_TABLE || tag == MyHTML_TAG_TBODY || tag == MyHTML_TAG_THEAD || tag == MyHTML_TAG_TFOOT ||
         tag == MyHTML_TAG_TR;
}

// Elements whose white space is drawn as written.
bool is_preformatted(myhtml_tag_id_t tag) {
  return tag == MyHTML_TAG_PRE || tag == MyHTML_TAG_TEXTAREA || tag == MyHTML_TAG_LISTING || tag == MyHTML_TAG_XMP ||
         tag == MyHTML_TAG_PLAINTEXT;
}

// Appends `text` as a page draws text outside <pre>: each run of white space one blank, none at
// the start of a line.
void append_drawn(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') {
      out += c;
    } else if (!out.empty() && out.back() != ' ' && out.back() != '\n') {
      out += ' ';
    }
  }
}

// A <div> or <li> that holds no block draws a line even when it holds no text: editors and
// highlighters draw a blank line of code so. An empty <p> draws nothing (the parser leaves one where
// a paragraph is cut); posts draw a blank line as a <p> of a no-break space.
bool draws_empty_line(myhtml_tag_id_t tag) { return tag == MyHTML_TAG_DIV || tag == MyHTML_TAG_LI; }

// The text of a text node.
std::string_view node_text(myhtml_tree_node_t* node) {
  std::size_t length = 0;
  const char* data = myhtml_node_text(node, &length);
  return data == nullptr ? std::string_view{} : std::string_view(data, length);
}

// False when no text node of the page `html` can hold a wrap character: the page writes none, nor
// a reference that may be one ("&shy", a name of the zero-width space, a number that starts as
// 173, 0xAD, 8203 or 0x200B does), so its text nodes need not be sought.
bool may_hold_wrap_characters(std::string_view html) {
  if (holds_wrap_characters(html)) {
    return true;
  }
  for (std::size_t at = html.find('&'); at != std::string_view::npos; at = html.find('&', at + 1)) {
    const std::string_view reference = html.substr(at + 1);
    if (reference.starts_with("shy") || reference.starts_with("ZeroWidth") || reference.starts_with("Negative")) {
      return true;
    }
    if (!reference.starts_with('#')) {
      continue;
    }
    std::size_t digit = at + 2;
    const bool hex = digit < html.size() && text::lower_ascii(html[digit]) == 'x';
    digit += hex ? 1 : 0;
    while (digit < html.size() && html[digit] == '0') {
      ++digit;
    }
    const std::string_view number = html.substr(digit, 4);
    if (hex ? text::istarts_with_ascii(number, "ad") || text::istarts_with_ascii(number, "200b")
            : number.starts_with("173") || number.starts_with("8203")) {
      return true;
    }
  }
  return false;
}

// True when `text` holds zero-width spaces and blanks alone: an editor's empty line of code, which
// the space gives its height.
bool holds_only_zero_width_spaces(std::string_view text) {
  if (text.find(k_zero_width_space) == std::string_view::npos) {
    return false;
  }
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(k_zero_width_space)) {
      at += k_zero_width_space.size();
    } else if (k_blanks.find(text[at]) != std::string_view::npos) {
      ++at;
    } else {
      return false;
    }
  }
  return true;
}

// The parser does not survive an allocation that fails (it goes on with the null it got), so the
// room for the most a page of `items` tags and attributes in `size` bytes can cost is made sure of
// first: a process without it ends with std::bad_alloc, as it would on any other road, instead of
// a crash inside the parser.
void ensure_room_for_tree(std::size_t items, std::size_t size) {
  const std::size_t bytes = items * k_max_tree_bytes_per_item + size;
  if (bytes == 0) {
    return;
  }
  void* room = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) {
    throw std::bad_alloc();
  }
  ::munmap(room, bytes);
}

} // namespace

struct HtmlDocument::Parser {
  Tree tree;
};

HtmlDocument::HtmlDocument(std::string_view html, HtmlLimits limits) : parser_(std::make_unique<Parser>()) {
  myhtml_t* engine = thread_engine();
  if (engine == nullptr) {
    return;
  }
  Tree tree(myhtml_tree_create());
  if (!tree || myhtml_tree_init(tree.get(), engine) != MyHTML_STATUS_OK) {
    return;
  }
  // Beyond its budget, the rest of the page is not read: the tree holds what came before.
  const HtmlItems items = count_html_items(html, limits.items);
  const std::string_view read = html.substr(0, items.end);
  ensure_room_for_tree(items.count, read.size());
  TreeBound bound;
  bound.max_items = limits.tree_items;
  myhtml_callback_before_token_done_set(tree.get(), &TreeBound::before_token, &bound);
  myhtml_callback_tree_node_insert_set(tree.get(), &TreeBound::node_inserted, &bound);
  const mystatus_t parsed = myhtml_parse(tree.get(), MyENCODING_UTF_8, read.data(), read.size());
  myhtml_callback_before_token_done_set(tree.get(), nullptr, nullptr);
  myhtml_callback_tree_node_insert_set(tree.get(), nullptr, nullptr);
  if (parsed != MyHTML_STATUS_OK) {
    return;
  }
  parser_->tree = std::move(tree);
  index_tree(items.count, may_hold_wrap_characters(read));
}

HtmlDocument::~HtmlDocument() = default;

std::optional<HtmlDocument::Entry> HtmlDocument::opening_entry(Node node) {
  const myhtml_tag_id_t id = tag(node);
  if (id == MyHTML_TAG_BR) {
    return Entry::br;
  }
  if (id == MyHTML_TAG_WBR) {
    return Entry::wbr;
  }
  if (id == MyHTML_TAG_TR) {
    return Entry::row;
  }
  if (is_block(id)) {
    return Entry::open;
  }
  return names_line_class(node) ? std::optional(Entry::line_start) : std::nullopt;
}

bool HtmlDocument::is_block(myhtml_tag_id_t tag) {
  switch (tag) {
  case MyHTML_TAG_ADDRESS:
  case MyHTML_TAG_ARTICLE:
  case MyHTML_TAG_ASIDE:
  case MyHTML_TAG_BLOCKQUOTE:
  case MyHTML_TAG_BODY:
  case MyHTML_TAG_CAPTION:
  case MyHTML_TAG_CENTER:
  case MyHTML_TAG_DD:
  case MyHTML_TAG_DETAILS:
  case MyHTML_TAG_DIR:
  case MyHTML_TAG_DIV:
  case MyHTML_TAG_DL:
  case MyHTML_TAG_DT:
  case MyHTML_TAG_FIELDSET:
  case MyHTML_TAG_FIGCAPTION:
  case MyHTML_TAG_FIGURE:
  case MyHTML_TAG_FOOTER:
  case MyHTML_TAG_FORM:
  case MyHTML_TAG_H1:
  case MyHTML_TAG_H2:
  case MyHTML_TAG_H3:
  case MyHTML_TAG_H4:
  case MyHTML_TAG_H5:
  case MyHTML_TAG_H6:
  case MyHTML_TAG_HEADER:
  case MyHTML_TAG_HGROUP:
  case MyHTML_TAG_HR:
  case MyHTML_TAG_LEGEND:
  case MyHTML_TAG_LI:
  case MyHTML_TAG_LISTING:
  case MyHTML_TAG_MAIN:
  case MyHTML_TAG_MENU:
  case MyHTML_TAG_NAV:
  case MyHTML_TAG_OL:
  case MyHTML_TAG_P:
  case MyHTML_TAG_PLAINTEXT:
  case MyHTML_TAG_PRE:
  case MyHTML_TAG_SECTION:
  case MyHTML_TAG_SUMMARY:
  case MyHTML_TAG_TD:
  case MyHTML_TAG_TH:
  case MyHTML_TAG_UL:
  case MyHTML_TAG_XMP:
    return true;
  default:
    return is_table_frame(tag);
  }
}

std::optional<std::string_view> HtmlDocument::attribute(Node node, std::string_view name) {
  myhtml_tree_attr_t* attr = myhtml_attribute_by_key(node, name.data(), name.size());
  std::size_t length = 0;
  const char* value = attr == nullptr ? nullptr : myhtml_attribute_value(attr, &length);
  if (attr == nullptr) {
    return std::nullopt;
  }
  return value == nullptr ? std::string_view() : std::string_view(value, length);
}

bool HtmlDocument::is_inline_code(myhtml_tag_id_t tag) {
  return tag == MyHTML_TAG_CODE || tag == MyHTML_TAG_KBD || tag == MyHTML_TAG_SAMP || tag == MyHTML_TAG_TT;
}

bool HtmlDocument::names_line_class(Node node) {
  myhtml_tree_attr_t* attr = myhtml_attribute_by_key(node, "class", 5);
  std::size_t length = 0;
  const char* value = attr == nullptr ? nullptr : myhtml_attribute_value(attr, &length);
  if (value == nullptr) {
    return false;
  }
  const std::string_view classes(value, length);
  for (std::size_t start = 0; start < classes.size();) {
    const std::size_t end = std::min(classes.find_first_of(k_blanks, start), classes.size());
    const std::string_view name = classes.substr(start, end - start);
    if (name == "line" || name.ends_with("-line") || name.ends_with("_line")) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string_view HtmlDocument::drawn_part(Node text, std::string_view data, bool in_preformatted) {
  Node parent = myhtml_node_parent(text);
  if (parent != nullptr && is_table_frame(tag(parent)) && data.find_first_not_of(k_blanks) == std::string_view::npos) {
    return {};
  }
  if (in_preformatted) {
    return data;
  }
  // A side is a block's edge when the sibling there is a block, or when there is none and the
  // parent is one.
  const auto at_edge = [&](Node (*step)(Node)) {
    Node sibling = step(text);
    while (sibling != nullptr && tag(sibling) == MyHTML_TAG__COMMENT) {
      sibling = step(sibling);
    }
    Node beside = sibling != nullptr ? sibling : parent;
    return beside != nullptr && (is_block(tag(beside)) || names_line_class(beside));
  };
  const auto breaks_line = [](std::string_view run) { return run.find_first_of("\r\n") != std::string_view::npos; };
  const std::size_t lead = std::min(data.find_first_not_of(k_blanks), data.size());
  if (breaks_line(data.substr(0, lead)) && at_edge(myhtml_node_prev)) {
    data.remove_prefix(lead);
  }
  const std::size_t kept = data.find_last_not_of(k_blanks) + 1; // 0 when all blank
  if (breaks_line(data.substr(kept)) && at_edge(myhtml_node_next)) {
    data.remove_suffix(data.size() - kept);
  }
  return data;
}

void HtmlDocument::index_tree(std::size_t items, bool wrap_characters) {
  Node start = root();
  if (start == nullptr) {
    return;
  }
  placed_.reserve(items);
  // Preorder walk with explicit parent links: positions for ordering, and for each element the
  // range of text nodes it contains (they are contiguous in document order).
  Node node = start;
  std::size_t position = 0;
  std::size_t preformatted = 0; // open elements that draw their white space as written
  // Open paragraphs, and open elements of inline code, whose white space a page may draw as written.
  std::size_t paragraphs = 0;
  std::size_t inline_code = 0;
  struct OpenBlock {
    Node node;
    bool holds_block;
  };
  std::vector<OpenBlock> blocks;        // the blocks open around `node`, innermost last
  std::vector<Placed*> elements;        // the elements open around `node`, innermost last
  std::vector<std::size_t> empty_lines; // the texts of zero-width spaces alone, in document order
  const auto mark = [&](Entry entry) {
    texts_.emplace_back(); // a mark, with no text of its own
    drawn_.emplace_back();
    flowing_.push_back(false);
    entries_.push_back(entry);
  };
  while (node != nullptr) {
    if (tag(node) == MyHTML_TAG__TEXT) {
      std::string_view text = node_text(node);
      if (wrap_characters && holds_only_zero_width_spaces(text)) {
        empty_lines.push_back(texts_.size());
      } else if (wrap_characters && holds_wrap_characters(text)) {
        text = unwrapped_.emplace_back(without_wrap_characters(text));
      }
      texts_.push_back(text);
      drawn_.push_back(drawn_part(node, text, preformatted > 0));
      flowing_.push_back(paragraphs > 0 && preformatted == 0 && inline_code == 0);
      entries_.push_back(Entry::text);
    } else {
      Placed& placed = placed_[node];
      placed.order = position++;
      placed.texts.begin = texts_.size();
      elements.push_back(&placed);
      if (const auto entry = opening_entry(node)) {
        mark(*entry);
        if (*entry == Entry::open) {
          if (!blocks.empty()) {
            blocks.back().holds_block = true;
          }
          blocks.push_back({node, false});
        }
      }
      preformatted += is_preformatted(tag(node)) ? 1 : 0;
      paragraphs += tag(node) == MyHTML_TAG_P ? 1 : 0;
      inline_code += is_inline_code(tag(node)) ? 1 : 0;
    }
    if (Node child = myhtml_node_child(node); child != nullptr) {
      node = child;
      continue;
    }
    // Leaving `node` and every ancestor that has no next sibling.
    while (node != nullptr) {
      if (tag(node) != MyHTML_TAG__TEXT) {
        if (!blocks.empty() && blocks.back().node == node) {
          mark(!blocks.back().holds_block && draws_empty_line(tag(node)) ? Entry::line_end : Entry::close);
          blocks.pop_back();
        }
        elements.back()->texts.end = texts_.size();
        elements.pop_back();
        preformatted -= is_preformatted(tag(node)) ? 1 : 0;
        paragraphs -= tag(node) == MyHTML_TAG_P ? 1 : 0;
        inline_code -= is_inline_code(tag(node)) ? 1 : 0;
      }
      if (node == start) {
        node = nullptr;
        break;
      }
      if (Node next = myhtml_node_next(node); next != nullptr) {
        node = next;
        break;
      }
      node = myhtml_node_parent(node);
    }
  }
  draw_nothing_within_lines(empty_lines);
  text_offsets_.reserve(texts_.size() + 1);
  text_offsets_.push_back(0);
  for (const std::string_view text : texts_) {
    text_offsets_.push_back(text_offsets_.back() + text.size());
  }
}

void HtmlDocument::draw_nothing_within_lines(const std::vector<std::size_t>& spaces) {
  // Each line once: the texts from one mark that ends a line to the next (a <wbr> ends none).
  const auto ends_line = [&](std::size_t i) { return entries_[i] != Entry::text && entries_[i] != Entry::wbr; };
  for (auto space = spaces.begin(); space != spaces.end();) {
    std::size_t begin = *space;
    while (begin > 0 && !ends_line(begin - 1)) {
      --begin;
    }
    std::size_t end = *space + 1;
    while (end < entries_.size() && !ends_line(end)) {
      ++end;
    }
    const auto next_line = std::lower_bound(space, spaces.end(), end);
    bool drawn = false;
    for (std::size_t i = begin; i < end && !drawn; ++i) {
      drawn = entries_[i] == Entry::text && texts_[i].find_first_not_of(k_blanks) != std::string_view::npos &&
              !std::binary_search(space, next_line, i);
    }
    for (; drawn && space != next_line; ++space) {
      texts_[*space] = unwrapped_.emplace_back(without_wrap_characters(texts_[*space]));
      drawn_[*space] = unwrapped_.emplace_back(without_wrap_characters(drawn_[*space]));
    }
    space = next_line;
  }
}

HtmlDocument::Node HtmlDocument::root() const {
  return parser_->tree ? myhtml_tree_get_node_html(parser_->tree.get()) : nullptr;
}

myhtml_tag_id_t HtmlDocument::tag(Node node) { return myhtml_node_tag_id(node); }

std::vector<HtmlDocument::Node> HtmlDocument::select(Node scope, std::string_view selectors) const {
  std::vector<Node> found;
  if (scope == nullptr) {
    return found;
  }
  const SelectorList list(selectors);
  Finder finder(modest_finder_create_simple());
  if (list.get() == nullptr || !finder) {
    return found;
  }
  myhtml_collection_t* raw = nullptr;
  modest_finder_by_selectors_list(finder.get(), scope, list.get(), &raw);
  const Collection collection(raw);
  if (!collection) {
    return found;
  }
  // The finder reports per selector of the list, so a node can come twice and out of order.
  for (std::size_t i = 0; i < collection->length; ++i) {
    Node node = collection->list[i];
    if (node != scope && placed_.contains(node)) {
      found.push_back(node);
    }
  }
  std::sort(found.begin(), found.end(), [this](Node a, Node b) { return placed_.at(a).order < placed_.at(b).order; });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

HtmlDocument::Node HtmlDocument::first(std::string_view selectors) const {
  Node start = root();
  if (start == nullptr) {
    return nullptr;
  }
  std::vector<Node> matches = select(start, selectors);
  return matches.empty() ? nullptr : matches.front();
}

std::string HtmlDocument::text(Node node, std::string_view separator) const {
  std::string out;
  const auto it = placed_.find(node);
  if (it == placed_.end()) {
    return out;
  }
  bool first = true;
  bool joined = false; // a <wbr> since the last text
  for (std::size_t i = it->second.texts.begin; i < it->second.texts.end; ++i) {
    if (entries_[i] != Entry::text) {
      joined = joined || entries_[i] == Entry::wbr;
      continue;
    }
    if (!first && !joined) {
      out.append(separator);
    }
    first = false;
    joined = false;
    out.append(texts_[i]);
  }
  return out;
}

std::string HtmlDocument::line_text(Node node, const std::vector<TextRange>& skipped) const {
  return text_lines(node, skipped, false);
}

std::string HtmlDocument::drawn_text(Node node, const std::vector<TextRange>& skipped) const {
  return text_lines(node, skipped, true);
}

std::string HtmlDocument::text_lines(Node node, const std::vector<TextRange>& skipped, bool drawn) const {
  std::string out;
  const auto it = placed_.find(node);
  if (it == placed_.end()) {
    return out;
  }
  // Drawn, a line keeps no blank at its end.
  const auto end_line = [&] {
    while (drawn && !out.empty() && out.back() == ' ') {
      out.pop_back();
    }
    if (!out.empty() && out.back() != '\n') {
      out += '\n';
    }
  };
  auto skip = std::lower_bound(skipped.begin(), skipped.end(), it->second.texts.begin,
                               [](const TextRange& range, std::size_t begin) { return range.end <= begin; });
  for (std::size_t i = it->second.texts.begin; i < it->second.texts.end; ++i) {
    if (skip != skipped.end() && skip->begin <= i) {
      i = skip++->end - 1; // a range left out ends the line before it
      end_line();
      continue;
    }
    if (entries_[i] != Entry::text) {
      if (entries_[i] != Entry::wbr) { // a <wbr> draws nothing
        end_line();
      }
    } else if (drawn) {
      append_drawn(out, texts_[i]);
    } else {
      out.append(texts_[i]);
    }
  }
  if (drawn) {
    end_line();
    if (!out.empty()) {
      out.pop_back();
    }
  }
  return out;
}

std::string HtmlDocument::code_text(Node node, const std::vector<TextRange>& skipped) const {
  const auto it = placed_.find(node);
  return it == placed_.end() ? std::string() : code_text(it->second.texts, skipped);
}

std::string HtmlDocument::code_text(TextRange range, const std::vector<TextRange>& skipped) const {
  std::string out;
  range.end = std::min(range.end, entries_.size());
  const auto at_line_start = [&] { return out.empty() || out.back() == '\n'; };
  // A flowing text's line breaks are blanks: it never starts a line of its own.
  const auto starts_line = [&](std::size_t i) {
    return !flowing_[i] && (drawn_[i].starts_with('\n') || drawn_[i].starts_with("\r\n"));
  };
  // The end of a block ends its line, once something follows on it.
  bool line_ended = false;
  // For each block open, the size of `out` once it started: one that ends at that size drew nothing.
  std::vector<std::size_t> opened;
  auto skip = std::lower_bound(skipped.begin(), skipped.end(), range.begin,
                               [](const TextRange& each, std::size_t begin) { return each.begin < begin; });
  for (std::size_t i = range.begin; i < range.end; ++i) {
    while (skip != skipped.end() && skip->begin < i) {
      ++skip; // inside a range left out already
    }
    if (skip != skipped.end() && skip->begin == i && skip->end > i) {
      i = skip++->end - 1;
      continue;
    }
    switch (entries_[i]) {
    case Entry::text:
      if (drawn_[i].empty()) {
        break;
      }
      // Text after a block starts a line of its own, unless it starts with its own line break.
      if (line_ended && !at_line_start() && !starts_line(i)) {
        out += '\n';
      }
      line_ended = false;
      if (!flowing_[i]) {
        out.append(drawn_[i]);
        break;
      }
      append_drawn(out, drawn_[i]);
      break;
    case Entry::br:
      if (line_ended && !at_line_start()) {
        out += '\n'; // a <br> right after a block draws an empty line: the block's own line ends first
      }
      line_ended = false;
      // A <br> at the end of a written line ("<br />" and a line break, as editors write them)
      // ends that one line.
      if (i + 1 == range.end || !starts_line(i + 1)) {
        out += '\n';
      }
      break;
    case Entry::row:
      // Each row starts a line, even an empty one; the first starts the block's first line.
      if (!out.empty()) {
        out += '\n';
      }
      line_ended = false;
      break;
    case Entry::open:
    case Entry::line_start:
      // A cell, paragraph or div after text on its line (line numbers beside the code, a line
      // drawn as a div or a span of a line class) starts a line of its own.
      if (!at_line_start()) {
        out += '\n';
      }
      line_ended = false;
      if (entries_[i] == Entry::open) {
        opened.push_back(out.size());
      }
      break;
    case Entry::wbr:
      break; // draws nothing
    case Entry::close:
    case Entry::line_end:
      if (entries_[i] == Entry::line_end && !opened.empty() && opened.back() == out.size() && !out.empty()) {
        out += '\n'; // an empty line of its own
      }
      line_ended = !at_line_start();
      if (!opened.empty()) {
        opened.pop_back();
      }
      break;
    }
  }
  return out;
}

std::size_t HtmlDocument::text_bytes(Node node) const {
  const auto it = placed_.find(node);
  return it == placed_.end() ? 0 : text_offsets_[it->second.texts.end] - text_offsets_[it->second.texts.begin];
}

std::span<const std::string_view> HtmlDocument::text_pieces(Node node) const {
  const auto it = placed_.find(node);
  if (it == placed_.end()) {
    return {};
  }
  return std::span(texts_).subspan(it->second.texts.begin, it->second.texts.end - it->second.texts.begin);
}

HtmlDocument::TextRange HtmlDocument::text_range(Node node) const {
  const auto it = placed_.find(node);
  return it == placed_.end() ? TextRange{} : it->second.texts;
}

} // namespace cti::extractor
