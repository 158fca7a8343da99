#pragma once

#include <cstddef>
#include <string_view>

// Defang marks: the notations that keep an indicator from being clicked or resolved ("[.]",
// "(dot)", "{.}", "[:]", "[/]", "[at]", "hxxp"...). A value that still holds one is no
// indicator as written.
namespace cti::ioc {

// The length of the defang mark that starts at `pos` of `text`, or 0: "[", "(" or "{", then
// ".", "dot", ":", "/", "://", "@" or "at", then the matching closer, any letter case.
std::size_t defang_mark_at(std::string_view text, std::size_t pos);

// True when a defanged dot ("[.]", "(dot)"...) stands right before `start` or right after `end`
// of `text`: the name between them goes on past it ("cdn.google" of "cdn.google[.]com").
bool defanged_dot_beside(std::string_view text, std::size_t start, std::size_t end);

// True when `value` holds a defang mark, or "hxxp" in any letter case.
bool holds_defang_mark(std::string_view value);

// True when `text` from `pos` on, after any blanks or tabs, starts with "@" or a defang mark of
// one ("[@]", "[at]", "(at)"...): what stands right before is an address's local part.
bool at_sign_follows(std::string_view text, std::size_t pos);

} // namespace cti::ioc
