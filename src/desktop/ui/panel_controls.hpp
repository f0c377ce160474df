// Controls of the mining controls panel and its settings section that the
// shared wrappers do not cover: checkboxes whose label wraps in the narrow
// panel, whole-number sliders, small notes, a rounded image and rows of
// buttons that wrap. Each is recorded in the draw trace like the wrappers.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/texture.hpp"

namespace dax::desktop::ui {

// The label wraps at the window's edge; clicking it toggles the box too.
// Whether the value changed.
bool wrapped_checkbox(std::string_view label, bool* value);

// A slider of whole numbers with `label` beside it; values outside the
// range are shown as they are and kept until the user drags. Whether the
// user changed the value.
bool slider_u8(std::string_view label, std::uint8_t* value, std::uint8_t min, std::uint8_t max, float width);
bool slider_u64(std::string_view label, std::uint64_t* value, std::uint64_t min, std::uint64_t max, float width);

// Wrapped text in the small style and the weak text colour.
void small_note(std::string_view text);

// A square image with rounded corners.
void rounded_image(const TextureHandle& texture, float size, float radius);

// Places the next item of a row that wraps: beside the previous one when
// `width` still fits on its line, else on a new line.
class WrappingRow {
 public:
  void next(float width);

 private:
  bool first_ = true;
  float line_right_ = 0;
};

}  // namespace dax::desktop::ui
