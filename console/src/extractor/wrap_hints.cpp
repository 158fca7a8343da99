#include "extractor/wrap_hints.hpp"

#include "text/ascii.hpp"
#include "text/regex.hpp"

namespace cti::extractor {

bool holds_wrap_characters(std::string_view text) {
  return text.find(k_soft_hyphen) != std::string_view::npos || text.find(k_zero_width_space) != std::string_view::npos;
}

std::string without_wrap_characters(std::string_view text) {
  if (!holds_wrap_characters(text)) {
    return std::string(text);
  }
  return text::replace_all(text::replace_all(text, k_soft_hyphen, ""), k_zero_width_space, "");
}

std::string without_wrap_hints(std::string_view html) {
  // Once inside a <wbr> tag, no ">" after it means none after any later one either.
  static const text::Regex wbr = text::Regex::fixed(R"((?i)<wbr(?=[\s/>])(*COMMIT)[^>]*>)");
  // A numeric reference ends where its digits do, and "&shy" may lack its semicolon; the names of
  // the zero-width space (HTML gives it five) never do.
  static const text::Regex hint = text::Regex::fixed(
      R"(\x{AD}|\x{200B}|&shy;?|&#0*173(?![0-9]);?|&#[xX]0*[aA][dD](?![0-9A-Fa-f]);?|&#0*8203(?![0-9]);?|)"
      R"(&#[xX]0*200[bB](?![0-9A-Fa-f]);?|&(?:ZeroWidth|NegativeVeryThin|NegativeThin|NegativeMedium|NegativeThick)Space;)");
  return hint.replace_all(wbr.replace_all(html, ""), "");
}

} // namespace cti::extractor
