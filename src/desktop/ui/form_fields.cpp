#include "ui/form_fields.hpp"

#include <cfloat>

#include <imgui_stdlib.h>

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"

namespace dax::desktop::ui {

bool form_input(std::string_view id, std::string_view hint, std::string* value, bool enabled, float width) {
  const std::string name(id);
  const std::string hint_text(hint);
  ImGui::SetNextItemWidth(width == kRestOfRow ? -FLT_MIN : width);
  ImGui::BeginDisabled(!enabled);
  bool changed = ImGui::InputTextWithHint(name.c_str(), hint_text.c_str(), value);
  ImGui::EndDisabled();
  if (!enabled) changed = false;
  if (DrawTrace* recorder = trace()) {
    TraceItem item;
    item.kind = TraceKind::Input;
    item.label = std::string(visible_label(id));
    item.window = recorder->current_window();
    item.detail = *value;
    item.font_size = ImGui::GetFontSize();
    item.colour = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Text));
    item.enabled = enabled;
    item.clicked = changed;
    recorder->record(std::move(item));
  }
  return changed;
}

void strong_text(std::string_view value) {
  const ScopedFont strong(FontRole::BodyStrong);
  text(value);
}

void small_text(std::string_view value) {
  const ScopedFont small(FontRole::Small);
  text_wrapped(value);
}

ImVec4 warning_colour() { return rgb_colour(255, 170, 90); }

void warning_text(std::string_view value) {
  ImGui::PushStyleColor(ImGuiCol_Text, warning_colour());
  text_wrapped(value);
  ImGui::PopStyleColor();
}

}  // namespace dax::desktop::ui
