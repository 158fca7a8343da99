#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

namespace cti::gui {

// A one-line text field `id` bound to `text`, with `hint` shown while it is empty (none when
// null). The toolkit edits the text as it is stored, so while the field is being edited it shows
// it so; otherwise it shows it as every label draws it (display_text: right-to-left in reading
// order, Arabic joined), cut with an ellipsis at the end of its reading when it is longer than
// the field. What is typed is stored as typed. True when the toolkit's field returns true.
bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);

// After the controls of the row of text field `id` (drawn this frame with `text`): while that
// field is being edited and its text is drawn otherwise than stored, the text as drawn, on the
// same line in the room left, cut as the field cuts it. Nothing otherwise.
void draw_text_field_preview(const char* id, std::string_view text);

// The display_text of `text` in `width` at `size` pixels of `font`: whole when it fits, else its
// beginning, as it is read, and an ellipsis where it was cut.
std::string display_text_in_width(ImFont& font, float size, std::string_view text, float width);

} // namespace cti::gui
