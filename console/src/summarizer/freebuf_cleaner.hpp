#pragma once

#include <string>
#include <string_view>

// The article body of a stored FreeBuf page (a Chinese-language security portal), whose text
// carries the portal's navigation and channel menus, author and follower widgets, timestamps,
// related articles and a footer of legal notices and page script.
namespace cti::summarizer {

// The body lines of `text`, joined with "\n": from after the title's second appearance (or its
// only one), else from the first line that reads as Chinese prose, up to the footer; without
// widget, timestamp and attribution lines, and without the first line that repeats `title`.
std::string clean_freebuf_text(std::string_view text, std::string_view title);

// True when `line` names two or more of the portal's navigation words (four or more when the
// line is longer than 80 characters).
bool is_freebuf_nav_line(std::string_view line);

// True when `line` is nothing but dates and times, a widget line of at most 40 characters, or
// nothing but separator characters.
bool is_freebuf_chrome_line(std::string_view line);

} // namespace cti::summarizer
