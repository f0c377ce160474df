/*
 * Draws the fields, coloured texts, button rows and outcome lines that the two transaction forms
 * have in common, straight into the current ImGui window. Clicks are not acted on here: they come
 * back as a FormClick, which form_click_intents turns into view intents or the caller's close
 * flag. Once a form has been sent, show_tx_outcome picks its lines from form.state.
 */
#include "ui/form_fields.hpp"

#include <cfloat>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "model/formatters.hpp"
#include "ui/fonts.hpp"
#include "ui/keyboard_focus.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop::ui {

namespace {

constexpr float kCoinFieldWidth = 150.0F;

FormClick close_button() {
  bool close = false;
  show_close_button(close);
  return close ? FormClick::Close : FormClick::None;
}

}  // namespace

bool form_input(std::string_view id, std::string_view hint, std::string* value, bool enabled, float width) {
  // The views need not end in a null character, so both are copied into strings before c_str()
  // goes to ImGui.
  const std::string name(id);
  const std::string hint_text(hint);
  // ImGui reads a negative width as a distance from the right edge, so kRestOfRow (-1) itself
  // would stop a pixel short; -FLT_MIN reaches the edge.
  ImGui::SetNextItemWidth(width == kRestOfRow ? -FLT_MIN : width);
  ImGui::BeginDisabled(!enabled);
  bool changed = edit_text(
      name, value, [&] { return ImGui::InputTextWithHint(name.c_str(), hint_text.c_str(), value); }, enabled);
  ImGui::EndDisabled();
  // True thus only ever means an edit made while the field was enabled, for the caller and for the
  // trace alike.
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
    item.focused = item_has_keyboard_focus();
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

// `close_request` is only ever set, never cleared, so the caller has to start it at false for each
// frame.
ViewIntents form_click_intents(FormClick click, ViewIntent submit, bool& close_request) {
  ViewIntents out;
  switch (click) {
    case FormClick::Submit: out.add(submit); break;
    case FormClick::ScanRecipient: out.add(ViewIntent::ScanRecipient); break;
    case FormClick::Close: close_request = true; break;
    case FormClick::None: break;
  }
  return out;
}

void coin_field_row(const AppImages& images, bool mur, std::string_view caption, std::string_view id,
                    std::string& value, bool enabled) {
  // Lowers the caption's baseline to that of the framed field that follows on the same row.
  ImGui::AlignTextToFramePadding();
  icon_heading(images, mur ? "mur" : "dax", fmt::format("{} {}", caption, mur ? "MUR" : "DAX"));
  ImGui::SameLine();
  form_input(id, "", &value, enabled, kCoinFieldWidth);
}

FormClick submit_and_cancel_buttons(const AppImages& images, bool enabled, std::string_view icon,
                                    std::string_view action) {
  FormClick click = FormClick::None;
  if (icon_button_enabled(images, enabled, icon, action)) click = FormClick::Submit;
  ImGui::SameLine();
  // Drawn outside the `enabled` condition, so the form can still be left while its action is
  // greyed out.
  if (button("Cancel")) click = FormClick::Close;
  return click;
}

void progress_line(WindowHost& window, std::string_view message) {
  busy_spinner(window);
  ImGui::SameLine();
  text_wrapped(display_text(message));
}

// The result is Close or None, never Submit. Editing and Submitting fall through to None, which
// leaves drawing those states to the caller.
FormClick show_tx_outcome(TxForm& form, const AppImages& images, WindowHost& window, PendingHeading heading) {
  switch (form.state) {
    case SendState::Pending:
      busy_spinner(window);
      ImGui::SameLine();
      if (heading == PendingHeading::Strong) {
        strong_text("Pending confirmation");
      } else {
        text("Pending confirmation");
      }
      text(display_text(form.txid));
      text_wrapped(display_text(form.message));
      return close_button();
    case SendState::Confirmed:
      show_success_badge(images);
      text(display_text(form.txid));
      text_wrapped(display_text(form.message));
      return close_button();
    case SendState::Failed: {
      show_failed_badge(images);
      text_wrapped(display_text(form.message));
      bool close = false;
      // The badge and message come first, without a txid line; the txid is only handed to the
      // buttons, along with the state and message.
      show_result_buttons(close, form.state, form.txid, form.message);
      return close ? FormClick::Close : FormClick::None;
    }
    case SendState::Editing:
    case SendState::Submitting: break;
  }
  return FormClick::None;
}

}  // namespace dax::desktop::ui
