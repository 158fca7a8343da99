#pragma once

// Pieces shared by the feed parser's source files; not used outside the module.

#include <optional>
#include <string>
#include <string_view>

#include "feeds/feed.hpp"
#include "util/error.hpp"

namespace cti::feeds::detail {

enum class Charset { from_document, utf8 };

// The failure of a document that is no feed: "not a feed document: " and `why`.
inline tl::unexpected<Error> not_a_feed(std::string_view why) {
  return fail("not a feed document: " + std::string(why));
}

// RSS or Atom over libxml2; `charset` utf8 ignores the document's own encoding declaration.
// Every text of the result is well-formed UTF-8.
Result<ParsedFeed> parse_xml_feed(std::string_view bytes, Charset charset);

// `bytes` in the encoding ICU knows as `name`, as UTF-8: a byte sequence that the encoding does not
// define becomes U+FFFD. None when ICU does not know the encoding, when `byte_encoding` asks for an
// ASCII-compatible one and it is not (a declaration of UTF-16 in a document that is not), or when
// the text does not fit.
std::optional<std::string> to_utf8(std::string_view bytes, const char* name, bool byte_encoding);

// `feed` with every text made well-formed UTF-8, whatever a parser let through from a document
// that lied about its encoding.
ParsedFeed with_valid_utf8(ParsedFeed feed);

// JSON Feed 1.0 or 1.1.
Result<ParsedFeed> parse_json_feed(std::string_view bytes);

// Rewrites what libxml2 would drop or choke on in an ASCII-compatible document, outside CDATA,
// comments, processing instructions and the DOCTYPE: named references (the five XML ones and
// HTML's) become numeric ones, unknown names, stray ampersands and a "<" that starts no tag become
// literal text, invalid numeric references become U+FFFD and hexadecimal ones written "&#X"
// decimal ones; control characters XML forbids are dropped everywhere, and with `repair_utf8`
// U+FFFE and U+FFFF are dropped too and each ill-formed UTF-8 sequence becomes U+FFFD (one per
// maximal subpart).
// Nothing when the document needs no rewrite.
std::optional<std::string> normalize_references(std::string_view xml, bool repair_utf8 = false);

// The ASCII-compatible document `xml` with the attributes of each start tag past its first `limit`
// (namespace declarations included) left out; nothing when no tag holds more. libxml2 compares each
// attribute of a tag with every other one.
std::optional<std::string> drop_attributes_over(std::string_view xml, std::size_t limit);

// `text` with HTML character references (named and numeric) decoded.
std::string decode_html_entities(std::string_view text);

// `html` reduced to its text: wrap hints removed, other tags blanks, references decoded, white
// space runs collapsed.
std::string html_to_plain(std::string_view html);

// `s` without surrounding ASCII white space, as a new string.
std::string trimmed(std::string_view s);
// The same in place, for a text that is not needed otherwise.
std::string trimmed(std::string&& s);

} // namespace cti::feeds::detail
