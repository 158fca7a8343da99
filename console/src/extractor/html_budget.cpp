#include "extractor/html_budget.hpp"

#include <array>

#include <fmt/format.h>

#include "text/ascii.hpp"

namespace cti::extractor {

namespace {

bool is_markup_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_html_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The elements whose content is text to the parser, however much it looks like markup.
constexpr std::array<std::string_view, 2> k_raw_text_elements = {"script", "style"};

// Where the raw text of the element `name` that begins at `from` ends: at its end tag, else at the
// end of the page.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    if (text::istarts_with_ascii(html.substr(at + 2), name)) {
      return at;
    }
  }
  return html.size();
}

} // namespace

HtmlItems count_html_items(std::string_view html, std::size_t max_items) {
  HtmlItems items{0, html.size()};
  // Counts the item that begins at `at`; false, with the end set there, when it is one too many.
  const auto take = [&](std::size_t at) {
    if (items.count == max_items) {
      items.end = at;
      return false;
    }
    ++items.count;
    return true;
  };
  const std::size_t size = html.size();
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos && at + 1 < size) {
    const char first = html[at + 1];
    if (!is_html_letter(first) && first != '/' && first != '!' && first != '?') {
      ++at;
      continue;
    }
    if (!take(at)) {
      return items;
    }
    if (first == '!' || first == '?') {
      const bool comment = html.substr(at + 1, 3) == "!--";
      const std::size_t close = comment ? html.find("-->", at + 4) : html.find('>', at + 2);
      at = close == std::string_view::npos ? size : close + (comment ? 3 : 1);
      continue;
    }
    // The tag's name, then its attributes: a name runs to white space, "/", ">" or "=", and a
    // value after "=" to the matching quote or, unquoted, to white space or ">".
    std::size_t i = at + 2;
    while (i < size && html[i] != '>' && html[i] != '/' && !is_markup_space(html[i])) {
      ++i;
    }
    const std::string_view name = html.substr(at + 1, i - at - 1);
    bool separated = false;
    while (i < size && html[i] != '>') {
      const char c = html[i];
      if (is_markup_space(c) || c == '/') {
        separated = true;
        ++i;
      } else if (c == '=') {
        ++i;
        while (i < size && is_markup_space(html[i])) {
          ++i;
        }
        if (i < size && (html[i] == '"' || html[i] == '\'')) {
          const std::size_t quote_end = html.find(html[i], i + 1);
          i = quote_end == std::string_view::npos ? size : quote_end + 1;
        } else {
          while (i < size && html[i] != '>' && !is_markup_space(html[i])) {
            ++i;
          }
        }
        separated = true;
      } else {
        if (separated && !take(i)) {
          return items;
        }
        separated = false;
        ++i;
      }
    }
    at = i == size ? size : i + 1;
    if (first != '/') {
      for (const std::string_view raw : k_raw_text_elements) {
        if (text::iequals_ascii(name, raw)) {
          at = raw_text_end(html, at, raw);
        }
      }
    }
  }
  return items;
}

Result<void> check_html_budget(std::string_view html) {
  if (count_html_items(html, k_max_html_items).end < html.size()) {
    return fail(fmt::format("the page holds more than {} tags and attributes, more than the HTML parser reads",
                            k_max_html_items));
  }
  return {};
}

} // namespace cti::extractor
