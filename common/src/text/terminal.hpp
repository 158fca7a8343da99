#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cti::text {

// `text` made safe to print on a terminal: every control character but tab and line feed (the
// C0 range, DEL and the C1 range, so ESC and CSI too) and every ill-formed UTF-8 sequence
// becomes U+FFFD. Text from outside (titles, links, server replies and the error texts that
// carry them) goes through this wherever it is written to standard output or standard error,
// so it cannot retitle the window, clear the screen or recolour what follows. Stored rows,
// exported files and request bodies keep the text exactly as received.
std::string terminal_safe(std::string_view text);

// The start of `text` for an error to quote: at most `max_bytes` of it, cut where a character
// ends, made terminal-safe, and followed by "... (<n> bytes in all)" when the text was longer.
std::string terminal_excerpt(std::string_view text, std::size_t max_bytes);

} // namespace cti::text
