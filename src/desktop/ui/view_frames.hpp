// Layout pieces the wallet and chain views share: a framed group, a strip
// that scrolls sideways when its content is wider than the panel, a busy
// spinner, and text at a size of its own.
#pragma once

#include <functional>
#include <string_view>

#include <imgui.h>

#include "core/platform.hpp"

namespace dax::desktop::ui {

// `body` inside a rounded frame as wide as the panel, `margin` points of
// room on every side.
void framed_group(std::string_view id, const std::function<void()>& body, float margin = 8.0F);

// `body` in a strip as wide as the panel that scrolls sideways; its height
// follows the content (`first_height` until it has been measured once).
void sideways_scroll_area(std::string_view id, float first_height, const std::function<void()>& body);

// Continues the current row when `width` more points fit on it (after
// `spacing`, the item spacing when negative), else starts a new line.
void continue_row(float width, float spacing = -1.0F);

// Places the next item of a row that starts at `top` and is `row_height`
// high so that their middles meet.
void centre_in_row(float top, float row_height, float item_height);

// A turning arc one text line high in the text colour; while it is shown the
// window is asked for frames often enough to animate it.
void busy_spinner(WindowHost& window);

// The smallest size whole_text shrinks to before it wraps.
inline constexpr float kSmallestWholeText = 10.0F;

// Text that is never cut, such as an amount: at the current size when it
// fits the width left in the row, else at the largest smaller size (down to
// kSmallestWholeText) that fits, else wrapped at that size.
void whole_text(std::string_view value);
// The size whole_text draws a text `width` points wide at `size` in `room`.
float whole_text_size(float width, float size, float room);

// Text and widgets of the current font drawn at `points` for a scope.
class ScopedTextSize {
 public:
  explicit ScopedTextSize(float points);
  ~ScopedTextSize();
  ScopedTextSize(const ScopedTextSize&) = delete;
  ScopedTextSize& operator=(const ScopedTextSize&) = delete;

 private:
  float previous_scale_ = 1.0F;
};

}  // namespace dax::desktop::ui
