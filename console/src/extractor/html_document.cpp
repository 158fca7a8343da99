#include "extractor/html_document.hpp"

#include <algorithm>

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>

#include "util/handle.hpp"

namespace cti::extractor {

namespace {

void destroy_myhtml(myhtml_t* p) { myhtml_destroy(p); }
void destroy_tree(myhtml_tree_t* p) { myhtml_tree_destroy(p); }
void destroy_mycss(mycss_t* p) { mycss_destroy(p, true); }
void destroy_entry(mycss_entry_t* p) { mycss_entry_destroy(p, true); }
void destroy_finder(modest_finder_t* p) { modest_finder_destroy(p, true); }
void destroy_collection(myhtml_collection_t* p) { myhtml_collection_destroy(p); }

using MyHtml = Handle<myhtml_t, destroy_myhtml>;
using Tree = Handle<myhtml_tree_t, destroy_tree>;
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
    list_ = mycss_selectors_parse(mycss_entry_selectors(entry_.get()), MyENCODING_UTF_8, text.data(), text.size(),
                                  &status);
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

} // namespace

struct HtmlDocument::Parser {
  Tree tree;
};

HtmlDocument::HtmlDocument(std::string_view html) : parser_(std::make_unique<Parser>()) {
  myhtml_t* engine = thread_engine();
  if (engine == nullptr) {
    return;
  }
  Tree tree(myhtml_tree_create());
  if (!tree || myhtml_tree_init(tree.get(), engine) != MyHTML_STATUS_OK) {
    return;
  }
  if (myhtml_parse(tree.get(), MyENCODING_UTF_8, html.data(), html.size()) != MyHTML_STATUS_OK) {
    return;
  }
  parser_->tree = std::move(tree);
  index_tree();
}

HtmlDocument::~HtmlDocument() = default;

void HtmlDocument::index_tree() {
  Node start = root();
  if (start == nullptr) {
    return;
  }
  // Preorder walk with explicit parent links: positions for ordering, and for each element the
  // range of text nodes it contains (they are contiguous in document order).
  Node node = start;
  std::size_t position = 0;
  while (node != nullptr) {
    if (tag(node) == MyHTML_TAG__TEXT) {
      std::size_t length = 0;
      const char* data = myhtml_node_text(node, &length);
      texts_.emplace_back(data == nullptr ? std::string_view{} : std::string_view(data, length));
    } else {
      order_[node] = position++;
      text_ranges_[node].begin = texts_.size();
    }
    if (Node child = myhtml_node_child(node); child != nullptr) {
      node = child;
      continue;
    }
    // Leaving `node` and every ancestor that has no next sibling.
    while (node != nullptr) {
      if (tag(node) != MyHTML_TAG__TEXT) {
        text_ranges_[node].end = texts_.size();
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
    if (node != scope && order_.contains(node)) {
      found.push_back(node);
    }
  }
  std::sort(found.begin(), found.end(), [this](Node a, Node b) { return order_.at(a) < order_.at(b); });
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
  const auto it = text_ranges_.find(node);
  if (it == text_ranges_.end()) {
    return out;
  }
  for (std::size_t i = it->second.begin; i < it->second.end; ++i) {
    if (i != it->second.begin) {
      out.append(separator);
    }
    out.append(texts_[i]);
  }
  return out;
}

} // namespace cti::extractor
