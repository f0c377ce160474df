// Keyboard focus of the views' controls. The toolkit's own Tab reaches text
// fields only and its Enter does not press a button, so the controls keep an
// order of their own: Tab and Shift+Tab move through the controls of the
// window that has the focus, in the order they are drawn (the untitled
// panels of the main view share one order), Enter or Space presses the
// focused button, and a text field reached by Tab starts editing.
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>

namespace dax::desktop::ui {

enum class FocusKind : std::uint8_t {
  Press,  // a button or checkbox: Enter and Space activate it
  Edit,   // a text field, slider or drag: Tab starts editing it
};

// Before an Edit control with this toolkit label, in its window: makes it the
// one being edited when Tab has just reached it.
void before_edit_control(std::string_view label);
// After any focusable control (the toolkit's last item): enters it in this
// frame's order and draws the focus ring when it has the keyboard focus. For
// a Press control, whether Enter or Space activated it this frame.
bool focus_control(FocusKind kind, bool enabled);
// Whether the last item has the keyboard focus reached by keys.
bool item_has_keyboard_focus();

// Escape was pressed this frame, no drop-down being open.
bool escape_pressed();

}  // namespace dax::desktop::ui
