/*
 * Wraps the toolkit's widgets so that what they draw can also be recorded and driven by a recorder
 * installed on the current thread. A wrapper typically calls the toolkit first, merges in keyboard
 * presses and injected clicks, and records the outcome last, because the recorded rectangle and
 * focus are those of the item just drawn. Injected clicks and closes are requests that the first
 * matching widget or window uses up. begin_window and end_window keep a stack of titles in the
 * recorder, which tells the items between them the window they belong to.
 */
#include "ui/trace.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <imgui_stdlib.h>

#include "ui/keyboard_focus.hpp"
#include "util/text.hpp"

namespace dax::desktop::ui {

namespace {

// Not owned: whoever installs a recorder keeps it alive until it is replaced. Drawing on another
// thread does not see it.
thread_local DrawTrace* current_trace = nullptr;

// GetStyleColorVec4 leaves out the style's alpha, so a text in a disabled block records the same
// colour as an enabled one.
ImU32 current_text_colour() { return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Text)); }

// Call it right after the widget, before another item replaces the toolkit's last item, whose
// rectangle it reads. Without a recorder it returns before building any string and `fill` does not
// run.
void record_item(TraceKind kind, std::string_view label, auto&& fill) {
  DrawTrace* recorder = current_trace;
  if (recorder == nullptr) return;
  TraceItem item;
  item.kind = kind;
  item.label = std::string(label);
  item.window = recorder->current_window();
  item.font_size = ImGui::GetFontSize();
  item.colour = current_text_colour();
  item.min = ImGui::GetItemRectMin();
  item.max = ImGui::GetItemRectMax();
  item.focused = item_has_keyboard_focus();
  // Runs after the common fields so that it can replace them, as windows and draw-list texts do
  // with the rectangle.
  fill(item);
  recorder->record(std::move(item));
}

// The id suffix is dropped first, so a click on "Save" goes to whichever of "Save##1" and
// "Save##2" asks first.
bool injected_click(std::string_view label) {
  return current_trace != nullptr && current_trace->take_click(visible_label(label));
}

}  // namespace

std::vector<TraceItem> DrawTrace::of_kind(TraceKind kind) const {
  std::vector<TraceItem> found;
  for (const TraceItem& item : items_) {
    if (item.kind == kind) found.push_back(item);
  }
  return found;
}

// The pointer leads into the recorder's own list; the next recorded item or clear() can invalidate
// it.
const TraceItem* DrawTrace::find(TraceKind kind, std::string_view label) const {
  for (const TraceItem& item : items_) {
    if (item.kind == kind && item.label == label) return &item;
  }
  return nullptr;
}

std::vector<std::string> DrawTrace::window_titles() const {
  std::vector<std::string> titles;
  for (const TraceItem& item : items_) {
    if (item.kind == TraceKind::Window) titles.push_back(item.label);
  }
  return titles;
}

// `window` is compared with the whole title, any "##" suffix included, and only texts drawn
// directly under that title count.
std::vector<std::string> DrawTrace::texts_in(std::string_view window) const {
  std::vector<std::string> texts;
  for (const TraceItem& item : items_) {
    if (item.kind == TraceKind::Text && item.window == window) texts.push_back(item.label);
  }
  return texts;
}

void DrawTrace::record(TraceItem item) { items_.push_back(std::move(item)); }

// Uses the request up, so a click is reported once. The labels form a set: two requests for one
// label before it is drawn give one click. A request that nothing matches stays pending, as
// clear() drops only the items.
bool DrawTrace::take_click(std::string_view label) {
  auto it = clicks_.find(label);
  if (it == clicks_.end()) return false;
  clicks_.erase(it);
  return true;
}

bool DrawTrace::take_close(std::string_view title) {
  auto it = closes_.find(title);
  if (it == closes_.end()) return false;
  closes_.erase(it);
  return true;
}

DrawTrace* trace() { return current_trace; }
void set_trace(DrawTrace* recorder) { current_trace = recorder; }

// Carries the number itself in the toolkit's id type; it is not an address to read from.
ImTextureID texture_id(const TextureHandle& texture) {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id));
}

// "Save##2" gives "Save" and "##2" gives an empty view. The result shares the storage of `label`.
std::string_view visible_label(std::string_view label) {
  const std::size_t hidden = label.find("##");
  return hidden == std::string_view::npos ? label : label.substr(0, hidden);
}

// The result says whether the contents are worth drawing; end_window is due even when it is false,
// both for the toolkit and for the title stack.
bool begin_window(std::string_view title, bool* open, ImGuiWindowFlags flags) {
  const std::string name(title);
  // The toolkit's own Tab, which skips buttons, gives way to keyboard_focus.
  const bool visible = ImGui::Begin(name.c_str(), open, flags | ImGuiWindowFlags_NoNavInputs);
  if (current_trace != nullptr) {
    // `open` is tested first, so a window without a close button, or one already closed, leaves
    // the request pending. The window is still drawn for the rest of this frame.
    if (open != nullptr && *open && current_trace->take_close(title)) *open = false;
    // Recorded before its own title is pushed, so a window's item names the window around it, or
    // none at the outermost level.
    record_item(TraceKind::Window, title, [](TraceItem& item) {
      item.width = ImGui::GetWindowWidth();
      item.height = ImGui::GetWindowHeight();
      item.min = ImGui::GetWindowPos();
      item.max = ImVec2(item.min.x + item.width, item.min.y + item.height);
    });
    current_trace->push_window(name);
  }
  return visible;
}

void end_window() {
  ImGui::End();
  // The recorder must be the one that begin_window saw, or the title stack no longer matches the
  // open windows.
  if (current_trace != nullptr) current_trace->pop_window();
}

void text(std::string_view value) {
  // With an explicit end the view needs no terminating zero, and a "##" inside the text is drawn
  // like any other characters.
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  record_item(TraceKind::Text, value, [](TraceItem&) {});
}

void text_coloured(ImVec4 colour, std::string_view value) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // Drawn and recorded while the colour is still pushed, since the recorder reads the text colour
  // from the style.
  text(value);
  ImGui::PopStyleColor();
}

void text_weak(std::string_view value) { text_coloured(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), value); }

void text_wrapped(std::string_view value) {
  ImGui::PushTextWrapPos(0.0F);
  text(value);
  ImGui::PopTextWrapPos();
}

// Searches by halving for the number of code points to keep. For "abcdefgh" at 1 per character and
// a limit of 6, keeping 4 gives "ab...gh", 7 wide and too much; 2 gives "a...h", which fits; 3
// gives "ab...h", exactly 6, and is returned.
std::string shortened_to_width(std::string_view value, float limit, float (*width_of)(std::string_view)) {
  if (value.empty() || width_of(value) <= limit) return std::string(value);
  // Code point boundaries, so that no cut splits a character.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < value.size();) {
    starts.push_back(i);
    const auto c = decode_utf8_at(value, i);
    // A byte that does not decode counts as a character of its own, so the scan still moves on.
    i += c ? c->len : 1;
  }
  const std::size_t count = starts.size();
  const auto shortened = [&](std::size_t keep) {
    // An odd count gives the extra code point to the head: 3 kept are 2 in front and 1 behind.
    const std::size_t head = (keep + 1) / 2;
    const std::size_t tail = keep - head;
    // Without a tail the index would be `count`, one past the last start, so the end of the value
    // stands in.
    const std::size_t tail_from = tail == 0 ? value.size() : starts[count - tail];
    return std::string(value.substr(0, head == 0 ? 0 : starts[head])) + "..." + std::string(value.substr(tail_from));
  };
  // The widest form that fits; the width grows with the code points kept.
  std::size_t low = 0;
  // The whole value did not fit, so at least one code point goes. The value is not empty here, so
  // `count` is at least 1 and this does not wrap.
  std::size_t high = count - 1;
  while (low < high) {
    // Rounded up so that `mid` is above `low`; rounded down, low 2 and high 3 would try 2 forever.
    const std::size_t mid = (low + high + 1) / 2;
    if (width_of(shortened(mid)) <= limit) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // When not even one code point fits, this is "..." alone, which may itself be wider than the
  // limit.
  return shortened(low);
}

namespace {

float text_width(std::string_view value) { return ImGui::CalcTextSize(value.data(), value.data() + value.size()).x; }

}  // namespace

void text_fitted(std::string_view value) {
  const std::string shown = shortened_to_width(value, ImGui::GetContentRegionAvail().x, text_width);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  const bool cut = shown.size() != value.size();
  if (cut && ImGui::IsItemHovered()) {
    const std::string whole(value);
    // SetTooltip takes a format string, so the text goes in as an argument, and "%s" needs the
    // terminated copy.
    ImGui::SetTooltip("%s", whole.c_str());
  }
  // The label is the form on screen, so a search for the whole text does not find a shortened one.
  record_item(TraceKind::Text, shown, [&](TraceItem& item) {
    if (cut) item.detail = std::string(value);
  });
}

// Drawing on the draw list adds no toolkit item and leaves the cursor alone. The last item is
// therefore unrelated, and the colour and rectangle are recorded from the arguments instead.
void text_at(ImVec2 screen_pos, ImU32 colour, std::string_view value) {
  ImGui::GetWindowDrawList()->AddText(screen_pos, colour, value.data(), value.data() + value.size());
  record_item(TraceKind::Text, value, [&](TraceItem& item) {
    item.colour = colour;
    const ImVec2 size = ImGui::CalcTextSize(value.data(), value.data() + value.size());
    item.min = screen_pos;
    item.max = ImVec2(screen_pos.x + size.x, screen_pos.y + size.y);
  });
}

namespace {

// Counts only when the content outgrows a normal frame: with a frame 27 high and text 13 high, an
// icon of 16 needs 22 and the button stays at 27, while one of 24 makes it 30.
constexpr float kIconButtonPadY = 3.0F;

// A button holding an icon followed by its text; the frame is the toolkit's
// own button, the icon and text are laid over it.
bool icon_text_button(const std::string& label, std::string_view shown, const TextureHandle& icon, float icon_size) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  const float gap = shown.empty() ? 0.0F : style.ItemInnerSpacing.x;
  // As high as a text button unless the icon needs more.
  const ImVec2 size(style.FramePadding.x * 2 + icon_size + gap + text_size.x,
                    std::max(ImGui::GetFrameHeight(), std::max(text_size.y, icon_size) + kIconButtonPadY * 2));
  // Taken before the button, which moves the cursor on.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The leading "##" hides the toolkit's own text, while the full label still tells buttons apart.
  const std::string id = "##" + label;
  const bool pressed = ImGui::Button(id.c_str(), size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 icon_min(pos.x + style.FramePadding.x, pos.y + (size.y - icon_size) / 2);
  // The white tint passes through GetColorU32, which applies the style's alpha, so the icon fades
  // with a disabled button.
  draw->AddImage(texture_id(icon), icon_min, ImVec2(icon_min.x + icon_size, icon_min.y + icon_size), ImVec2(0, 0),
                 ImVec2(1, 1), ImGui::GetColorU32(ImVec4(1, 1, 1, 1)));
  const ImVec2 text_pos(icon_min.x + icon_size + gap, pos.y + (size.y - text_size.y) / 2);
  draw->AddText(text_pos, ImGui::GetColorU32(ImGuiCol_Text), shown.data(), shown.data() + shown.size());
  return pressed;
}

}  // namespace

// Repeats the width sums of icon_text_button and of the toolkit's button, and must change with
// them. Text 40 wide with padding 10 gives 60; an icon of 16 and an inner spacing of 4 make it 80.
float button_width(std::string_view label, const ButtonLook& look) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string_view shown = visible_label(label);
  const float text_width = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
  if (look.icon == nullptr) return text_width + style.FramePadding.x * 2;
  const float gap = shown.empty() ? 0.0F : style.ItemInnerSpacing.x;
  return style.FramePadding.x * 2 + look.icon_size + gap + text_width;
}

// A press can come from the toolkit, the keyboard or the recorder, and a disabled button reports
// none of them.
bool button(std::string_view label, const ButtonLook& look) {
  const std::string name(label);
  const std::string_view shown = visible_label(label);
  // Opened and closed for enabled buttons too, as the toolkit requires the pair to match whatever
  // the argument.
  ImGui::BeginDisabled(!look.enabled);
  int pushed = 0;
  if (look.selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    // Hovering gets the same colour, or a selected button would look unselected under the mouse.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    pushed = 2;
  }
  bool pressed =
      look.icon != nullptr ? icon_text_button(name, shown, *look.icon, look.icon_size) : ImGui::Button(name.c_str());
  ImGui::PopStyleColor(pushed);
  ImGui::EndDisabled();
  if (focus_control(FocusKind::Press, look.enabled)) pressed = true;
  if (!look.enabled) pressed = false;
  // Asked last, so a button that is disabled or already pressed does not use the request up.
  if (!pressed && look.enabled && injected_click(label)) pressed = true;
  if (look.icon != nullptr) {
    const TextureHandle& icon = *look.icon;
    // The icon gets its own size but the rectangle of the whole button, the last toolkit item.
    record_item(TraceKind::Image, "", [&](TraceItem& item) {
      item.texture = icon.id;
      item.width = look.icon_size;
      item.height = look.icon_size;
    });
  }
  record_item(TraceKind::Button, shown, [&](TraceItem& item) {
    item.enabled = look.enabled;
    item.clicked = pressed;
    item.value = look.selected;
  });
  return pressed;
}

bool checkbox(std::string_view label, bool* value) {
  const std::string name(label);
  bool changed = ImGui::Checkbox(name.c_str(), value);
  // focus_control stands first so that it runs on every draw. The test of `changed` keeps two
  // sources in one frame from flipping the value twice, back to where it was.
  if (focus_control(FocusKind::Press, true) && !changed) {
    *value = !*value;
    changed = true;
  }
  if (!changed && injected_click(label)) {
    *value = !*value;
    changed = true;
  }
  record_item(TraceKind::Checkbox, visible_label(label), [&](TraceItem& item) {
    item.clicked = changed;
    item.value = *value;
  });
  return changed;
}

// The caller owns the selection: `selected` is recorded as passed in, not as it may become after
// the press.
bool selectable(std::string_view label, bool selected) {
  const std::string name(label);
  bool pressed = ImGui::Selectable(name.c_str(), selected);
  if (!pressed && injected_click(label)) pressed = true;
  record_item(TraceKind::Selectable, visible_label(label), [&](TraceItem& item) {
    item.clicked = pressed;
    item.value = selected;
  });
  return pressed;
}

// Call end_combo only when this returns true, as the toolkit demands.
bool begin_combo(std::string_view label, std::string_view preview) {
  const std::string name(label);
  const std::string shown(preview);
  const bool open = ImGui::BeginCombo(name.c_str(), shown.c_str());
  record_item(TraceKind::Combo, visible_label(label), [&](TraceItem& item) {
    item.detail = shown;
    item.value = open;
  });
  return open;
}

void end_combo() { ImGui::EndCombo(); }

// `draw` must leave the text field as the toolkit's last item, because the deactivation test and
// focus_control after it refer to that item.
bool edit_text(const std::string& label, std::string* value, const std::function<bool()>& draw, bool enabled) {
  before_edit_control(label);
  // Copied on every draw, since only after `draw` is it known whether Escape ended the edit.
  const std::string before = *value;
  bool changed = draw();
  // Escape closes the window in front; the field keeps what was typed, as
  // with the close button, instead of the toolkit's revert.
  if (escape_pressed() && ImGui::IsItemDeactivated()) {
    *value = before;
    // The caller already has this text from the frame before, so there is no change to report.
    changed = false;
  }
  focus_control(FocusKind::Edit, enabled);
  return changed;
}

bool input_text(std::string_view label, std::string* value) {
  const std::string name(label);
  const bool changed = edit_text(name, value, [&] { return ImGui::InputText(name.c_str(), value); });
  // Recorded after edit_text, so the detail shows the text that Escape kept.
  record_item(TraceKind::Input, visible_label(label), [&](TraceItem& item) {
    item.detail = *value;
    item.clicked = changed;
  });
  return changed;
}

bool drag_u64(std::string_view label, std::uint64_t* value, float speed, std::uint64_t min, std::uint64_t max) {
  const std::string name(label);
  // DragScalar reads the bounds through untyped pointers, so they need the exact type that
  // ImGuiDataType_U64 names.
  const ImU64 low = min;
  const ImU64 high = max;
  before_edit_control(name);
  // Dragging stays within the bounds by itself; AlwaysClamp extends them to a number typed into
  // the field.
  const bool changed = ImGui::DragScalar(name.c_str(), ImGuiDataType_U64, value, speed, &low, &high, "%llu",
                                         ImGuiSliderFlags_AlwaysClamp);
  focus_control(FocusKind::Edit, true);
  record_item(TraceKind::Input, visible_label(label), [&](TraceItem& item) {
    item.detail = std::to_string(*value);
    item.clicked = changed;
  });
  return changed;
}

void image(const TextureHandle& texture, ImVec2 size) {
  ImGui::Image(texture_id(texture), size);
  record_item(TraceKind::Image, "", [&](TraceItem& item) {
    item.texture = texture.id;
    item.width = size.x;
    item.height = size.y;
  });
}

void separator() {
  ImGui::Separator();
  record_item(TraceKind::Separator, "", [](TraceItem&) {});
}

// The Dummy takes up the space, so SameLine continues after the line and the recorded rectangle is
// its own; the line itself is only painted. A recorded value of true tells it from a horizontal
// separator.
void separator_vertical(float height) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(1.0F, height));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(top.x, top.y), ImVec2(top.x, top.y + height),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  record_item(TraceKind::Separator, "", [](TraceItem& item) { item.value = true; });
}

}  // namespace dax::desktop::ui
