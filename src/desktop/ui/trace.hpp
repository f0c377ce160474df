// The drawing primitives the views use for everything a test should see, and
// the recorder a test installs to see it. Without a recorder (the program)
// the wrappers only call the toolkit. Texts are always drawn unformatted:
// texts that come from peers or files are never format strings.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "model/texture.hpp"

namespace dax::desktop::ui {

enum class TraceKind : std::uint8_t { Window, Text, Button, Checkbox, Selectable, Combo, Image, Separator, Input };

struct TraceItem {
  TraceKind kind = TraceKind::Text;
  std::string label;   // a window's whole title; else the visible text (before a "##" id suffix)
  std::string window;  // the window it was drawn in
  std::string detail;  // a combo's preview, an input's text, a shortened text's whole
  float width = 0;     // window or image width
  float height = 0;    // window or image height
  ImVec2 min;          // the item's rectangle on screen (a window's: the window)
  ImVec2 max;
  std::uint64_t texture = 0;
  float font_size = 0;
  ImU32 colour = 0;  // text colour as drawn, unmultiplied by the style's alpha
  bool enabled = true;
  bool clicked = false;  // pressed this frame; for a checkbox or input: changed
  bool value = false;    // checkbox state after the frame, selected state
  bool focused = false;  // has the keyboard focus, reached by Tab
};

class DrawTrace {
 public:
  // The next frame's button, checkbox or selectable with this visible label
  // reports one click (a disabled one ignores it).
  void click(std::string label) { clicks_.insert(std::move(label)); }
  // The next frame's window with this title has its close button pressed.
  void close_window(std::string title) { closes_.insert(std::move(title)); }
  void clear() { items_.clear(); }

  [[nodiscard]] const std::vector<TraceItem>& items() const { return items_; }
  [[nodiscard]] std::vector<TraceItem> of_kind(TraceKind kind) const;
  // The first item of this kind and label; null when none was drawn.
  [[nodiscard]] const TraceItem* find(TraceKind kind, std::string_view label) const;
  [[nodiscard]] bool has_text(std::string_view text) const { return find(TraceKind::Text, text) != nullptr; }
  [[nodiscard]] std::vector<std::string> window_titles() const;
  [[nodiscard]] std::vector<std::string> texts_in(std::string_view window) const;

  // For the wrappers.
  void record(TraceItem item);
  bool take_click(std::string_view label);
  bool take_close(std::string_view title);
  void push_window(std::string title) { windows_.push_back(std::move(title)); }
  void pop_window() {
    if (!windows_.empty()) windows_.pop_back();
  }
  [[nodiscard]] std::string current_window() const { return windows_.empty() ? std::string() : windows_.back(); }

 private:
  std::vector<TraceItem> items_;
  std::set<std::string, std::less<>> clicks_;
  std::set<std::string, std::less<>> closes_;
  std::vector<std::string> windows_;
};

// The recorder in use on this thread; null in the program.
DrawTrace* trace();
void set_trace(DrawTrace* recorder);

// The renderer's texture name as the toolkit's texture id.
ImTextureID texture_id(const TextureHandle& texture);

// A window as ImGui::Begin/End; end_window is always called.
bool begin_window(std::string_view title, bool* open, ImGuiWindowFlags flags);
void end_window();

void text(std::string_view value);
void text_coloured(ImVec4 colour, std::string_view value);
// The theme's weak text colour.
void text_weak(std::string_view value);
// Wrapped at the right edge of the window.
void text_wrapped(std::string_view value);
// Valid UTF-8 on one line: whole when it fits the width left in the row,
// else shortened in the middle to fit, with the whole text on hover.
void text_fitted(std::string_view value);
// The longest middle-shortened form of `value` ("head...tail", whole code
// points) whose width `width_of` gives as at most `limit`; the value itself
// when it fits.
std::string shortened_to_width(std::string_view value, float limit, float (*width_of)(std::string_view));
// Text placed on the window's draw list, for text laid over a drawing.
void text_at(ImVec2 screen_pos, ImU32 colour, std::string_view value);

struct ButtonLook {
  const TextureHandle* icon = nullptr;  // drawn before the text at icon_size square
  float icon_size = 16;
  bool enabled = true;
  bool selected = false;
};
bool button(std::string_view label, const ButtonLook& look = {});
// The width `button` gives this label and look in the current font and style.
float button_width(std::string_view label, const ButtonLook& look = {});

bool checkbox(std::string_view label, bool* value);
bool selectable(std::string_view label, bool selected);
bool begin_combo(std::string_view label, std::string_view preview);
void end_combo();
bool input_text(std::string_view label, std::string* value);
// A text field `draw` adds, in the keyboard order; Escape leaves its text as
// it was before the frame.
bool edit_text(const std::string& label, std::string* value, const std::function<bool()>& draw, bool enabled = true);
bool drag_u64(std::string_view label, std::uint64_t* value, float speed, std::uint64_t min, std::uint64_t max);

void image(const TextureHandle& texture, ImVec2 size);
void separator();
// A vertical line between neighbours of one row, `height` high from the cursor.
void separator_vertical(float height);

// The visible part of a toolkit label: the text before a "##" id suffix.
std::string_view visible_label(std::string_view label);

// Installs a recorder for a scope.
class ScopedTrace {
 public:
  explicit ScopedTrace(DrawTrace& recorder) : previous_(trace()) { set_trace(&recorder); }
  ~ScopedTrace() { set_trace(previous_); }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

 private:
  DrawTrace* previous_;
};

}  // namespace dax::desktop::ui
