#include <algorithm>
#include <mutex>

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <unicode/ucnv.h>

#include <fmt/format.h>

#include "feeds/feed_formats.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "util/handle.hpp"

namespace cti::feeds::detail {

namespace {

using XmlDoc = Handle<xmlDoc, xmlFreeDoc>;
using XmlParserCtxt = Handle<xmlParserCtxt, xmlFreeParserCtxt>;
using XmlBuffer = Handle<xmlBuffer, xmlBufferFree>;
// xmlFree is a function pointer set at run time, not a function.
void free_xml_string(xmlChar* text) { xmlFree(text); }
using XmlString = Handle<xmlChar, free_xml_string>;
using IcuConverter = Handle<UConverter, ucnv_close>;

constexpr std::string_view k_atom_ns = "http://www.w3.org/2005/Atom";
constexpr std::string_view k_content_ns = "http://purl.org/rss/1.0/modules/content/";

// RSS elements are read in these namespaces only; other extensions (media, itunes, ...) reuse
// names such as "title" and "description" for other things.
bool is_rss_namespace(std::string_view ns) {
  return ns.empty() || ns == "http://purl.org/rss/1.0/" || ns == "http://my.netscape.com/rdf/simple/0.9/" ||
         ns == "http://backend.userland.com/rss2" || ns == "http://backend.userland.com/rss" ||
         ns == "http://purl.org/dc/elements/1.1/" || ns == k_atom_ns || ns == k_content_ns;
}

// Never expanded: entity declarations of the document are dropped and references to them resolve
// to nothing, so neither external entities nor nested expansions (billion laughs) are read.
xmlEntityPtr no_entity(void*, const xmlChar*) { return nullptr; }
void ignore_entity_decl(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}

std::string_view as_view(const xmlChar* s) {
  return s == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(s));
}

std::string_view local_name(const xmlNode* node) { return as_view(node->name); }

std::string_view ns_of(const xmlNode* node) {
  return node->ns == nullptr ? std::string_view{} : as_view(node->ns->href);
}

// Atom elements are read in Atom's namespaces, in that of the document's <feed> (which may
// misspell Atom's) or in none: extensions (media, yt, ...) reuse names such as "title", "id" and
// "content" for other things. Their dates (dcterms:modified) are still read.
bool is_atom_namespace(const xmlNode* node) {
  const std::string_view ns = ns_of(node);
  return ns.empty() || ns == k_atom_ns || ns == "http://purl.org/atom/ns#" ||
         ns == ns_of(xmlDocGetRootElement(node->doc));
}

bool is_atom_date(std::string_view name) {
  return name == "published" || name == "issued" || name == "created" || name == "updated" || name == "modified";
}

bool is_element(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && local_name(node) == name;
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) {
    return std::nullopt;
  }
  std::string out(as_view(value));
  xmlFree(value);
  return out;
}

// The text and CDATA below `node` in document order; entity references are not entered.
std::string node_text(const xmlNode* node) {
  std::string out;
  const xmlNode* current = node->children;
  while (current != nullptr) {
    if (current->type == XML_TEXT_NODE || current->type == XML_CDATA_SECTION_NODE) {
      out.append(as_view(current->content));
    }
    if (current->type == XML_ELEMENT_NODE && current->children != nullptr) {
      current = current->children;
      continue;
    }
    while (current != nullptr && current->next == nullptr) {
      current = current->parent;
      if (current == node) {
        return out;
      }
    }
    if (current != nullptr) {
      current = current->next;
    }
  }
  return out;
}

// The children of `node` written back as markup (Atom's type="xhtml").
std::string inner_xml(xmlNode* node) {
  XmlBuffer buffer(xmlBufferCreate());
  if (!buffer) {
    return node_text(node);
  }
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    xmlNodeDump(buffer.get(), node->doc, child, 0, 0);
  }
  return std::string(as_view(xmlBufferContent(buffer.get())));
}

// The HTML of a body or summary: a feed that writes its markup unescaped gives elements, kept as
// markup instead of run together as their text ("<p>a</p><p>b</p>" is not "ab"). Markup without
// text is no body.
std::string html_of(xmlNode* node) {
  std::string text = node_text(node);
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      return text.find_first_not_of(" \t\r\n") == std::string::npos ? text : inner_xml(node);
    }
  }
  return text;
}

std::optional<std::string> optional_text(std::string text) {
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

// The markup of an XHTML text construct: the children of the <div> that wraps it, which is not
// part of the text; the whole children when a feed leaves the wrapper out.
std::string xhtml_markup(xmlNode* node) {
  xmlNode* wrapper = nullptr;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      if (wrapper != nullptr || local_name(child) != "div") {
        return inner_xml(node);
      }
      wrapper = child;
    } else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
               !trimmed(as_view(child->content)).empty()) {
      return inner_xml(node);
    }
  }
  return inner_xml(wrapper == nullptr ? node : wrapper);
}

// An Atom text construct: HTML stays markup; `plain` reduces it to text (titles).
std::string atom_text(xmlNode* node, bool plain) {
  const std::string type = text::to_lower_ascii(attribute(node, "type").value_or("text"));
  const bool xhtml = type == "xhtml" || type == "application/xhtml+xml";
  const bool html = xhtml || type == "html" || type == "text/html";
  std::string value = trimmed(xhtml ? xhtml_markup(node) : plain ? node_text(node) : html_of(node));
  if (plain && html) {
    return html_to_plain(value);
  }
  return value;
}

// Whether `href` starts with a URI scheme ("https:", "mailto:").
bool has_scheme(std::string_view href) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const std::size_t colon = href.find(':');
  if (colon == 0 || colon == std::string_view::npos || !letter(href[0])) {
    return false;
  }
  return std::all_of(href.begin() + 1, href.begin() + static_cast<std::ptrdiff_t>(colon),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

// `href` of `node` resolved against the xml:base in scope there; as it stands when it is
// absolute, when no base is in scope or when it does not resolve.
std::string resolved_link(xmlNode* node, std::string href) {
  if (href.empty() || has_scheme(href)) {
    return href;
  }
  const XmlString base(xmlNodeGetBase(node->doc, node));
  if (!base) {
    return href;
  }
  const XmlString uri(xmlBuildURI(reinterpret_cast<const xmlChar*>(href.c_str()), base.get()));
  return uri ? std::string(as_view(uri.get())) : href;
}

void read_time(xmlNode* node, std::optional<time::TimePoint>& slot) {
  if (!slot) {
    slot = time::parse_datetime(node_text(node));
  }
}

void add_author(const std::string& name, FeedEntry& entry) {
  if (!name.empty()) {
    entry.authors.push_back(Person{name});
  }
}

FeedEntry read_rss_item(xmlNode* item) {
  FeedEntry entry;
  for (xmlNode* child = item->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) {
      continue;
    }
    const std::string_view name = local_name(child);
    const std::string_view ns = ns_of(child);
    if (!is_rss_namespace(ns)) {
      continue;
    }
    if (name == "link" && ns == k_atom_ns) {
      if (auto href = attribute(child, "href"); href && !trimmed(*href).empty()) {
        entry.links.push_back(
            Link{resolved_link(child, trimmed(*href)), attribute(child, "rel"), attribute(child, "type")});
      }
    } else if (name == "link") {
      auto href = trimmed(node_text(child));
      if (href.empty()) {
        href = trimmed(attribute(child, "href").value_or("")); // <link href="..."/> in a broken feed
      }
      if (!href.empty()) {
        entry.links.push_back(Link{resolved_link(child, std::move(href)), std::nullopt});
      }
    } else if (name == "title" && !entry.title) {
      entry.title = decode_html_entities(trimmed(node_text(child)));
    } else if (name == "guid") {
      entry.id = trimmed(node_text(child));
      const auto permalink = attribute(child, "isPermaLink");
      entry.id_link =
          permalink && text::iequals_ascii(trimmed(*permalink), "false") ? IdLink::not_a_link : IdLink::permalink;
    } else if (name == "id" && entry.id.empty()) {
      entry.id = trimmed(node_text(child));
    } else if (name == "encoded" && ns == k_content_ns) {
      entry.content = optional_text(trimmed(html_of(child)));
    } else if (name == "description" && !entry.summary) {
      entry.summary = optional_text(trimmed(html_of(child)));
    } else if (name == "pubDate" || name == "date" || name == "published" || name == "issued") {
      read_time(child, entry.published);
    } else if (name == "updated" || name == "modified") {
      read_time(child, entry.updated);
    } else if (name == "author" || name == "creator") {
      add_author(trimmed(node_text(child)), entry);
    }
  }
  // An RSS 1.0 item names its link in rdf:about when it has no <link>.
  if (entry.links.empty()) {
    if (auto about = attribute(item, "about"); about && !trimmed(*about).empty()) {
      entry.links.push_back(Link{resolved_link(item, trimmed(*about)), std::nullopt});
    }
  }
  return entry;
}

FeedEntry read_atom_entry(xmlNode* node) {
  FeedEntry entry;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) {
      continue;
    }
    const std::string_view name = local_name(child);
    if (!is_atom_namespace(child) && !is_atom_date(name)) {
      continue;
    }
    if (name == "link") {
      auto href = attribute(child, "href");
      if (!href) {
        href = node_text(child); // a broken feed writing the link as text
      }
      entry.links.push_back(
          Link{resolved_link(child, trimmed(*href)), attribute(child, "rel"), attribute(child, "type")});
    } else if (name == "title" && !entry.title) {
      entry.title = atom_text(child, true);
    } else if (name == "id") {
      entry.id = trimmed(node_text(child));
    } else if (name == "summary" && !entry.summary) {
      entry.summary = optional_text(atom_text(child, false));
    } else if (name == "content" && !entry.content) {
      entry.content = optional_text(atom_text(child, false));
    } else if (name == "published" || name == "issued") {
      read_time(child, entry.published);
    } else if (name == "created") {
      read_time(child, entry.published);
    } else if (name == "updated" || name == "modified") {
      read_time(child, entry.updated);
    } else if (name == "author") {
      for (xmlNode* part = child->children; part != nullptr; part = part->next) {
        if (is_element(part, "name")) {
          add_author(trimmed(node_text(part)), entry);
        }
      }
    }
  }
  return entry;
}

std::optional<std::string> channel_title(xmlNode* parent) {
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (is_element(child, "title") && is_rss_namespace(ns_of(child))) {
      return decode_html_entities(trimmed(node_text(child)));
    }
  }
  return std::nullopt;
}

// RSS 0.9x/2.0 (items inside <channel>) and RSS 1.0 (items beside it); items misplaced on the
// other level are read too.
ParsedFeed read_rss(xmlNode* root) {
  ParsedFeed feed;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (is_element(child, "channel")) {
      if (!feed.title) {
        feed.title = channel_title(child);
      }
      for (xmlNode* item = child->children; item != nullptr; item = item->next) {
        if (is_element(item, "item")) {
          feed.entries.push_back(read_rss_item(item));
        }
      }
    } else if (is_element(child, "item")) {
      feed.entries.push_back(read_rss_item(child));
    }
  }
  return feed;
}

bool holds_channel_or_item(xmlNode* root) {
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (is_element(child, "channel") || is_element(child, "item")) {
      return true;
    }
  }
  return false;
}

ParsedFeed read_atom(xmlNode* root) {
  ParsedFeed feed;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!is_atom_namespace(child)) {
      continue;
    }
    if (is_element(child, "title") && !feed.title) {
      feed.title = atom_text(child, true);
    } else if (is_element(child, "entry")) {
      feed.entries.push_back(read_atom_entry(child));
    }
  }
  return feed;
}

// The encoding named by the XML declaration, lower-cased; empty when there is none. White space
// that a server writes before the declaration is passed over.
std::string declared_encoding(std::string_view bytes) {
  bytes.remove_prefix(std::min(bytes.find_first_not_of(" \t\r\n"), bytes.size()));
  if (!bytes.starts_with("<?xml")) {
    return {};
  }
  const std::string_view decl = bytes.substr(0, bytes.find("?>"));
  const std::size_t key = decl.find("encoding");
  if (key == std::string_view::npos) {
    return {};
  }
  const std::size_t open = decl.find_first_of("\"'", key);
  if (open == std::string_view::npos) {
    return {};
  }
  const std::size_t close = decl.find(decl[open], open + 1);
  if (close == std::string_view::npos) {
    return {};
  }
  return text::to_lower_ascii(decl.substr(open + 1, close - open - 1));
}

struct WideEncoding {
  const char* name;    // ICU's name for it
  std::size_t bom = 0; // length of the byte-order mark
};

// UTF-16 or UTF-32 from the byte-order mark or, without one, from the zero bytes around the
// document's first character, which is ASCII; none for a document in an 8-bit encoding.
std::optional<WideEncoding> wide_encoding(std::string_view bytes) {
  if (const auto mark = text::byte_order_mark(bytes); mark && std::string_view(mark->encoding) != "UTF-8") {
    return WideEncoding{mark->encoding, mark->size};
  }
  if (bytes.size() >= 4 && bytes[0] == '\0' && bytes[1] == '\0') {
    return WideEncoding{"UTF-32BE"};
  }
  if (bytes.size() >= 4 && bytes[1] == '\0' && bytes[2] == '\0' && bytes[3] == '\0') {
    return WideEncoding{"UTF-32LE"};
  }
  if (bytes.size() >= 2 && bytes[0] == '\0') {
    return WideEncoding{"UTF-16BE"};
  }
  if (bytes.size() >= 2 && bytes[1] == '\0') {
    return WideEncoding{"UTF-16LE"};
  }
  return std::nullopt;
}

bool encoding_supported(const std::string& name) {
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
  if (handler == nullptr) {
    return false;
  }
  xmlCharEncCloseFunc(handler); // iconv and ICU handlers are allocated per lookup
  return true;
}

// libxml2 reports encoding problems through its global handlers, whatever the parse options say.
void silent(void*, const char*, ...) {}
void silent_structured(void*, xmlErrorPtr) {}

// Ends a trial parse at the first error or warning libxml2 reports (the context's user data is
// the context itself): the document will be read again from its rewrite. The parser is told it
// has reached the end, and it stops at its next check; xmlStopParser would also free the input
// that the code reporting may still read.
void end_trial_at_report(void* context, xmlErrorPtr) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  *static_cast<bool*>(ctxt->_private) = true;
  ctxt->instate = XML_PARSER_EOF;
  ctxt->disableSAX = 1;
}

// libxml2's time on a start tag grows with the square of its attributes, and its time on each
// prefixed name with the namespaces declared around it: a few megabytes of either would hold a
// parse for minutes. Feeds use a few dozen of each; the attributes of a tag past the limit are left
// out.
constexpr std::size_t k_max_attributes = 256;
constexpr int k_max_namespaces_in_scope = 1024;

// Documents are read with XML_PARSE_HUGE, as an entry's body may pass libxml2's 10 MB limit on one
// text, which would end the parse there; that option also lifts libxml2's limit on nesting, kept
// here: a parse ends at an element nested deeper, as it did, and at one in the scope of more
// namespaces than k_max_namespaces_in_scope.
void start_element_within_bounds(void* context, const xmlChar* local_name, const xmlChar* prefix, const xmlChar* uri,
                                 int namespace_count, const xmlChar** namespaces, int attribute_count,
                                 int defaulted_count, const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  if (static_cast<unsigned>(ctxt->nameNr) > xmlParserMaxDepth || ctxt->nsNr / 2 > k_max_namespaces_in_scope) {
    ctxt->wellFormed = 0;
    ctxt->instate = XML_PARSER_EOF;
    ctxt->disableSAX = 1;
    return;
  }
  xmlSAX2StartElementNs(context, local_name, prefix, uri, namespace_count, namespaces, attribute_count, defaulted_count,
                        attributes);
}

struct ReadDocument {
  XmlDoc doc;
  bool clean = false; // libxml2 reported nothing
};

// `input` parsed by libxml2; a `trial` parse ends at the first report.
ReadDocument read_document(std::string_view input, const char* encoding, bool trial) {
  // Both handlers are per thread in libxml2, so this touches no other thread's parsing.
  xmlSetGenericErrorFunc(nullptr, silent);
  xmlSetStructuredErrorFunc(nullptr, silent_structured);
  XmlParserCtxt ctxt(xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) {
    return {};
  }
  ctxt->sax->getEntity = no_entity;
  ctxt->sax->getParameterEntity = no_entity;
  ctxt->sax->entityDecl = ignore_entity_decl;
  ctxt->sax->startElementNs = start_element_within_bounds;
  bool reported = false;
  if (trial) {
    ctxt->_private = &reported;
    ctxt->sax->serror = end_trial_at_report;
  }
  int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA |
                XML_PARSE_HUGE;
  if (encoding != nullptr) {
    options |= XML_PARSE_IGNORE_ENC;
  }
  ReadDocument read;
  read.doc.reset(
      xmlCtxtReadMemory(ctxt.get(), input.data(), static_cast<int>(input.size()), nullptr, encoding, options));
  read.clean = ctxt->wellFormed != 0 && !reported;
  return read;
}

// `bytes` parsed by libxml2: as UTF-8, ill-formed sequences becoming U+FFFD, when `encoding` is
// given (it is "UTF-8" then), else in the encoding the document declares. libxml2 reads a
// document that needs nothing of normalize_references just as it reads its rewrite, and reports
// what would need it (a byte or a character it refuses, a reference it does not know, or an
// error after which it drops references to the XML entities): the bytes are read as they are
// first, until a report, and then read again from their rewrite.
XmlDoc read_normalized(std::string_view bytes, const char* encoding) {
  ReadDocument trial = read_document(bytes, encoding, true);
  if (trial.clean) {
    return std::move(trial.doc);
  }
  trial.doc.reset();
  const auto rewritten = normalize_references(bytes, encoding != nullptr);
  return read_document(rewritten ? std::string_view(*rewritten) : bytes, encoding, false).doc;
}

} // namespace

std::optional<std::string> to_utf8(std::string_view bytes, const char* name, bool byte_encoding) {
  UErrorCode status = U_ZERO_ERROR;
  const IcuConverter converter(ucnv_open(name, &status));
  if (U_FAILURE(status) || !converter || (byte_encoding && ucnv_getMinCharSize(converter.get()) != 1)) {
    return std::nullopt;
  }
  // A byte becomes at most three.
  std::string out(std::min<std::size_t>(bytes.size() * 3 + 4, INT32_MAX), '\0');
  const int32_t written = ucnv_toAlgorithmic(UCNV_UTF8, converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                             bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<ParsedFeed> parse_xml_feed(std::string_view bytes, Charset charset) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
    return fail("document too large");
  }

  // A document in UTF-16 or UTF-32 is decoded first and then read as any UTF-8 document, so that
  // HTML's references and stray ampersands in it are kept too.
  std::optional<std::string> decoded;
  if (charset == Charset::from_document) {
    if (const auto wide = wide_encoding(bytes)) {
      decoded = to_utf8(bytes.substr(wide->bom), wide->name, false);
      if (!decoded) {
        return fail(std::string("document does not decode from ") + wide->name);
      }
      bytes = *decoded;
      charset = Charset::utf8;
    }
  }

  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    charset = Charset::utf8;
  }
  std::string declared = charset == Charset::utf8 ? std::string() : declared_encoding(bytes);
  // So is a document in another byte encoding that ICU knows: a byte the encoding does not define
  // becomes U+FFFD, where libxml2's decoder would end the parse and lose the rest of the document.
  if (!declared.empty() && declared != "utf-8" && declared != "utf8") {
    decoded = to_utf8(bytes, declared.c_str(), true);
    if (decoded) {
      bytes = *decoded;
      declared.clear();
    }
  }
  const std::optional<std::string> within_attribute_limit = drop_attributes_over(bytes, k_max_attributes);
  if (within_attribute_limit) {
    bytes = *within_attribute_limit;
  }
  const bool known = !declared.empty() && encoding_supported(declared);
  // Whether the document is read as UTF-8 with its ill-formed bytes repaired: libxml2 then gives
  // well-formed UTF-8, which other encodings' decoders may not. So are documents undeclared, in
  // UTF-8 or in an encoding libxml2 does not know: bad bytes become U+FFFD instead of ending the
  // parse.
  bool read_as_utf8 = declared.empty() || declared == "utf-8" || declared == "utf8" || !known;
  XmlDoc doc = read_normalized(bytes, read_as_utf8 ? "UTF-8" : nullptr);
  if ((!doc || xmlDocGetRootElement(doc.get()) == nullptr) && !read_as_utf8) {
    // An encoding libxml2 does not know: read the bytes as UTF-8, the bad ones replaced.
    read_as_utf8 = true;
    doc = read_normalized(bytes, "UTF-8");
  }
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr) {
    return not_a_feed("no XML document element");
  }
  const std::string_view name = local_name(root);
  if (name != "rss" && name != "RDF" && name != "feed") {
    return not_a_feed(fmt::format("document element <{}>", name));
  }
  // An RSS document holds a channel or items, where an empty Atom feed may hold neither.
  if (name != "feed" && !holds_channel_or_item(root)) {
    return not_a_feed(fmt::format("<{}> without a channel or an item", name));
  }
  ParsedFeed feed = name == "feed" ? read_atom(root) : read_rss(root);
  if (!read_as_utf8) {
    return with_valid_utf8(std::move(feed));
  }
  return feed;
}

} // namespace cti::feeds::detail
