#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The metadata a rule gives about itself: where it comes from, who wrote it, what it refers to.
// Their values name the rule's sources, never what it detects.
namespace cti::rules {

// A stretch of a rule's text: [start, end).
struct TextSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const TextSpan&) const = default;
};

// The stretches of `rule` that hold the values of provenance keys (ioc::is_provenance_key), in
// text order:
// - YARA: the value of each entry of a "meta:" section (outside strings and comments);
// - Sigma: each top-level key's value, the lines below it included, when the text has a
//   top-level "detection:" key (the top level is the indent of its first line that is neither
//   blank nor a comment);
// - Snort and Suricata: the value of each "reference:" option (after "(" or ";"), up to its ";".
std::vector<TextSpan> provenance_spans(std::string_view rule);

} // namespace cti::rules
