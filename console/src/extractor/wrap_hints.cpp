#include "extractor/wrap_hints.hpp"

#include "text/ascii.hpp"
#include "text/regex.hpp"

namespace cti::extractor {

std::string without_soft_hyphens(std::string_view text) {
  if (text.find(k_soft_hyphen) == std::string_view::npos) {
    return std::string(text);
  }
  return text::replace_all(text, k_soft_hyphen, "");
}

std::string without_wrap_hints(std::string_view html) {
  // Once inside a <wbr> tag, no ">" after it means none after any later one either.
  static const text::Regex wbr = text::Regex::fixed(R"((?i)<wbr(?=[\s/>])(*COMMIT)[^>]*>)");
  // A numeric reference ends where its digits do; a named one may lack its semicolon.
  static const text::Regex soft_hyphen =
      text::Regex::fixed(R"(\x{AD}|&shy;?|&#0*173(?![0-9]);?|&#[xX]0*[aA][dD](?![0-9A-Fa-f]);?)");
  return soft_hyphen.replace_all(wbr.replace_all(html, ""), "");
}

} // namespace cti::extractor
