#include "ui/panel_controls.hpp"

#include <string>

#include <imgui.h>

#include "ui/fonts.hpp"
#include "ui/keyboard_focus.hpp"
#include "ui/trace.hpp"

namespace dax::desktop::ui {

namespace {

TraceItem traced(TraceKind kind, std::string_view label) {
  TraceItem item;
  item.kind = kind;
  item.label = std::string(visible_label(label));
  item.window = trace()->current_window();
  item.font_size = ImGui::GetFontSize();
  item.colour = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Text));
  item.focused = item_has_keyboard_focus();
  return item;
}

template <typename T>
bool slider(std::string_view label, ImGuiDataType type, T* value, T min, T max, float width, const char* format) {
  const std::string name(label);
  ImGui::SetNextItemWidth(width);
  before_edit_control(name);
  const bool changed = ImGui::SliderScalar(name.c_str(), type, value, &min, &max, format);
  focus_control(FocusKind::Edit, true);
  if (trace() != nullptr) {
    TraceItem item = traced(TraceKind::Input, label);
    item.detail = std::to_string(*value);
    item.clicked = changed;
    trace()->record(std::move(item));
  }
  return changed;
}

}  // namespace

bool wrapped_checkbox(std::string_view label, bool* value) {
  const std::string shown(visible_label(label));
  const std::string id = "##" + std::string(label);
  bool changed = ImGui::Checkbox(id.c_str(), value);
  if (focus_control(FocusKind::Press, true) && !changed) {
    *value = !*value;
    changed = true;
  }
  const bool has_focus = item_has_keyboard_focus();
  ImGui::SameLine(0.0F, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
  if (!changed && ImGui::IsItemClicked()) {
    *value = !*value;
    changed = true;
  }
  if (trace() != nullptr) {
    if (!changed && trace()->take_click(shown)) {
      *value = !*value;
      changed = true;
    }
    TraceItem item = traced(TraceKind::Checkbox, label);
    item.focused = has_focus;
    item.clicked = changed;
    item.value = *value;
    trace()->record(std::move(item));
  }
  return changed;
}

bool slider_u8(std::string_view label, std::uint8_t* value, std::uint8_t min, std::uint8_t max, float width) {
  return slider(label, ImGuiDataType_U8, value, min, max, width, "%u");
}

bool slider_u64(std::string_view label, std::uint64_t* value, std::uint64_t min, std::uint64_t max, float width) {
  return slider(label, ImGuiDataType_U64, value, min, max, width, "%llu");
}

void small_note(std::string_view text) {
  const ScopedFont small(FontRole::Small);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  text_wrapped(text);
  ImGui::PopStyleColor();
}

void rounded_image(const TextureHandle& texture, float size, float radius) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  ImGui::GetWindowDrawList()->AddImageRounded(texture_id(texture), top_left,
                                              ImVec2(top_left.x + size, top_left.y + size), ImVec2(0, 0), ImVec2(1, 1),
                                              IM_COL32_WHITE, radius);
  if (trace() != nullptr) {
    TraceItem item = traced(TraceKind::Image, "");
    item.texture = texture.id;
    item.width = size;
    item.height = size;
    trace()->record(std::move(item));
  }
}

void WrappingRow::next(float width) {
  const float right_edge = ImGui::GetWindowContentRegionMax().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  if (!first_ && line_right_ + spacing + width <= right_edge) {
    ImGui::SameLine();
  }
  first_ = false;
  line_right_ = ImGui::GetCursorPosX() + width;
}

}  // namespace dax::desktop::ui
