#pragma once

#include <string>
#include <string_view>

// The HTML left in stored article texts, taken out before their paragraphs are read.
namespace cti::summarizer {

// `html` with its plain block tags ("</p>", "<br>", ...) made blank lines, then its script and
// style blocks, comments and remaining tags each made one space: the replacements of
// "(?is)<script[^>]*>.*?</script>", "(?is)<style[^>]*>.*?</style>", "(?is)<!--.*?-->" and
// "(?is)<[^>]+>" in turn, found by scans that take linear time. As in those patterns, nothing
// matches across an ill-formed UTF-8 byte.
std::string strip_markup(std::string_view html);

} // namespace cti::summarizer
