// Pieces the payment and name-registration forms share: a text field with a
// hint that can be greyed out, and the strong, small and warning texts.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

namespace dax::desktop::ui {

// The width the next field takes when none is given: the rest of the row.
inline constexpr float kRestOfRow = -1.0F;

// A single-line field showing `hint` while empty; disabled it is greyed out
// and ignores input. Returns whether the text changed this frame.
bool form_input(std::string_view id, std::string_view hint, std::string* value, bool enabled,
                float width = kRestOfRow);

void strong_text(std::string_view value);
// Wrapped, in the small font.
void small_text(std::string_view value);
// Wrapped, in orange.
void warning_text(std::string_view value);
ImVec4 warning_colour();

}  // namespace dax::desktop::ui
