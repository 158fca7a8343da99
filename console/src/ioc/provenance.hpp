#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The metadata a detection rule gives about itself: where it comes from, who wrote it, what it
// refers to. Its values name the rule's sources, never what the rule detects, so no indicator
// is taken from them: not from a stored rule, nor from an article that publishes the rule.
namespace cti::ioc {

// True when a metadata key names the rule's sources, authors or references: a key with a word
// "reference", "ref", "source", "author", "license", "copyright", "contact" or "related" (or
// their plurals; words are split at "_", "-" and ".", any letter case, digits after the word
// allowed), unless another word names a digest ("md5", "sha1", "sha256", "hash", "imphash");
// or a key that is wholly "url", "link", "email", "report", "blog" or "website" (or a plural).
bool is_provenance_key(std::string_view key);

// A stretch of a text: [start, end).
struct TextSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const TextSpan&) const = default;
};

// The stretches of `text` that hold the values of provenance keys as rules write them, whether
// `text` is one rule or an article that shows rules among its prose, their lines kept or run
// together; sorted, none overlapping another:
// - YARA: the quoted value of each entry of a "meta:" section ("key = value" entries one after
//   another from the "meta:" on, comments between them), whatever it lists ("url1, url2");
// - YAML (Sigma and the other rules written in YAML): for a key written as they write keys (lower
//   case, a ":" and a blank or the line's end) at the top level of its run of YAML lines (ended by
//   a line at the margin that is no key, list item or comment), the rest of its line (one value,
//   or a flow list) and the lines below it that are blank, comments, deeper or "-" items at its
//   indent. Where the lines run together, the keys of a line that opens with one, up to its
//   "detection", each value up to the next key; after other text, a key's flow list or its "- "
//   items, each one word;
// - Snort and Suricata: the value of each "reference" option (after "(" or ";", on the rule's
//   line or one of its own), up to its ";" or the line's end.
std::vector<TextSpan> provenance_spans(std::string_view text);

} // namespace cti::ioc
