#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

namespace cti::gui {

// A job's floating window titled `title` while `open` is set: `size` at first, resizable, not
// collapsible. `content` draws inside and returns true for a close request; the window's close
// control or that request clear `open`.
void draw_job_window(const char* title, ImVec2 size, bool& open, const std::function<bool()>& content);

// A framed box as wide as the space left and at least `rows` lines of `font` high (taller when the
// text needs it), showing `text` wrapped at its width. It takes no input: nothing can be typed,
// focused or selected in it.
void draw_text_box(std::string_view text, int rows, ImFont* font);

// The rest of a job's text window: while `running`, `running_label` and a spinner; `error` in pure
// red; `text` in a text box of at least `rows` lines, scrolling in the space left above a separator
// and "Close". True when "Close" was pressed.
bool draw_job_output(std::string_view running_label, bool running, const std::optional<std::string>& error,
                     std::string_view text, int rows, ImFont* font);

} // namespace cti::gui
