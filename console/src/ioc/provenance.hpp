#pragma once

#include <cstddef>
#include <string_view>

// The metadata a detection rule gives about itself: where it comes from, who wrote it, what it
// refers to. Its values name the rule's sources, never what the rule detects, so no indicator
// is taken from them.
namespace cti::ioc {

// True when a metadata key names the rule's sources, authors or references: a key with a word
// "reference", "ref", "source", "author", "license", "copyright", "contact" or "related" (or
// their plurals; words are split at "_", "-" and ".", any letter case, digits after the word
// allowed), unless another word names a digest ("md5", "sha1", "sha256", "hash", "imphash");
// or a key that is wholly "url", "link", "email", "report", "blog" or "website" (or a plural).
bool is_provenance_key(std::string_view key);

// True when the value that starts at `start` of `text` is written as that of a provenance key,
// as a rule published in an article shows it, its lines kept or run together: the quoted value
// of a YARA meta entry (`reference = "`), an item of a YAML list under the key
// (`references:` and up to 16 "- " items before it), or a Snort reference (`reference:url,`).
// The key is looked for no further than 4 KiB before the value.
bool is_provenance_value_at(std::string_view text, std::size_t start);

} // namespace cti::ioc
