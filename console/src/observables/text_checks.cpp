#include "observables/text_checks.hpp"

#include <array>

#include "observables/term_matcher.hpp"
#include "text/unicode.hpp"

namespace cti::observables {

namespace {

const TermMatcher& boilerplate_markers() {
  static const TermMatcher matcher({
      "<script", "</script", "<link", "stylesheet", "@type", "schema.org", "speakable", "xpath",
      "globalconfig", "webdata", "nav-logo", "recaptcha", "polyfill", "function(", "var ", "src=",
      "href=", "wp-content", "back to top", "related posts", "previous:", "next:",
  });
  return matcher;
}

constexpr std::array<std::string_view, 9> k_code_markers = {
    "http", "www.", "stylesheet", "script", "function", "{", "}", "<", ">",
};

constexpr std::array<std::string_view, 7> k_prose_markers = {
    " activity ", " originating ", " this ", " approach ", " allows ", " enabled ", " threat actors ",
};

} // namespace

bool is_boilerplate_lowered(std::string_view lowered) {
  return boilerplate_markers().contains_any(lowered);
}

bool is_boilerplate_sentence(std::string_view text) {
  return is_boilerplate_lowered(text::to_lower(text));
}

bool looks_like_code(std::string_view text) {
  return contains_any_of(text::to_lower(text), k_code_markers);
}

bool reads_like_prose_lowered(std::string_view lowered) {
  return !lowered.empty() && (lowered.back() == '.' || contains_any_of(lowered, k_prose_markers));
}

bool reads_like_prose(std::string_view text) {
  return reads_like_prose_lowered(text::to_lower(text));
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) {
    text::decode_at(text, pos);
  }
  if (pos >= text.size()) {
    return std::string(text);
  }
  std::string out(text.substr(0, pos));
  out += "...";
  return out;
}

} // namespace cti::observables
