/*
 * Keeps a keyboard order for controls that exist only while they are drawn. Each enabled control
 * adds itself to the current frame's list through focus_control, and the first call of a later
 * frame turns that list into the one Tab moves through, so a move rests on a finished frame. One
 * record per thread holds both lists, the focused control and the requests that the chosen control
 * picks up when it is drawn next. An edit control needs before_edit_control ahead of its widget
 * and focus_control right after it, while a press control needs only the second.
 */
#include "ui/keyboard_focus.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <imgui_internal.h>

namespace dax::desktop::ui {

namespace {

constexpr float kRingGap = 2.0F;
constexpr float kRingThickness = 2.0F;

// A control is known by its id and its root window together; both have to match for it to count as
// focused.
struct Control {
  ImGuiID id = 0;
  ImGuiWindow* root = nullptr;
  FocusKind kind = FocusKind::Press;
};

struct FocusState {
  ImGuiContext* context = nullptr;
  // Frame counts start at zero, so -1 makes the first call count as a new frame.
  int frame = -1;
  std::vector<Control> last;  // the previous frame's order, which Tab walks
  std::vector<Control> current;
  ImGuiID focused = 0;
  ImGuiWindow* focused_root = nullptr;
  bool by_keys = false;  // reached by Tab: the ring shows and Enter acts
  // This and scroll are requests set by a Tab move and cleared once the chosen control has acted
  // on them.
  bool start_editing = false;
  bool scroll = false;
};

thread_local FocusState state;

bool key_pressed(ImGuiKey key, bool repeat) {
  // The key map gives the backend's own index for a toolkit key; a negative one means the key is
  // not mapped and counts as not pressed.
  const int index = ImGui::GetIO().KeyMap[key];
  return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

bool any_popup_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// A titled window (a floating one) keeps its own order; the untitled panels
// of the main view are one.
bool titled(const ImGuiWindow* root) { return root != nullptr && (root->Flags & ImGuiWindowFlags_NoTitleBar) == 0; }

// Null when no window has the focus. titled() treats null as untitled, so the keys then go to the
// main view's panels.
ImGuiWindow* keyboard_root() {
  const ImGuiWindow* nav = GImGui->NavWindow;
  return nav != nullptr ? nav->RootWindow : nullptr;
}

bool in_cycle(const Control& control, const ImGuiWindow* root) {
  return titled(root) ? control.root == root : !titled(control.root);
}

bool has_keys(const ImGuiWindow* root) {
  const ImGuiWindow* keys = keyboard_root();
  return titled(keys) ? keys == root : !titled(root);
}

void move_focus(bool backwards) {
  ImGuiWindow* root = keyboard_root();
  std::vector<Control> cycle;
  for (const Control& control : state.last) {
    if (in_cycle(control, root)) cycle.push_back(control);
  }
  if (cycle.empty()) return;
  const auto at = std::ranges::find_if(
      cycle, [](const Control& c) { return c.id == state.focused && c.root == state.focused_root; });
  std::size_t next = 0;
  // Nothing focused, or a control that is no longer drawn or belongs to another window: Tab enters
  // at the first control and Shift+Tab at the last.
  if (at == cycle.end()) {
    next = backwards ? cycle.size() - 1 : 0;
  } else {
    const auto index = static_cast<std::size_t>(at - cycle.begin());
    // The size is added before 1 is taken off because the index is unsigned: of 4 controls, going
    // back from 0 gives (0 + 4 - 1) % 4 = 3, and going forward from 3 gives 0.
    next = backwards ? (index + cycle.size() - 1) % cycle.size() : (index + 1) % cycle.size();
  }
  const Control& chosen = cycle[next];
  state.focused = chosen.id;
  state.focused_root = chosen.root;
  state.by_keys = true;
  state.scroll = true;
  state.start_editing = chosen.kind == FocusKind::Edit;
  // The field being edited lets go of the keys; a field reached takes them
  // when it is drawn.
  if (!state.start_editing && GImGui->ActiveId != 0) ImGui::ClearActiveID();
  // Untitled panels share one order but are separate windows, so a step may have to move the
  // toolkit's window focus along.
  if (chosen.root != root) ImGui::FocusWindow(chosen.root);
}

// Once a frame, before its first control: the order the last frame drew is
// the one Tab moves in.
void begin_frame() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  // Ids and window pointers mean nothing in another context, so a change of context drops them
  // all.
  if (state.context != context) {
    state = FocusState{};
    state.context = context;
  }
  const int frame = ImGui::GetFrameCount();
  if (state.frame == frame) return;
  state.frame = frame;
  // A moved-from vector has no promised content, hence the clear before the new frame fills it.
  state.last = std::move(state.current);
  state.current.clear();
  const ImGuiIO& io = ImGui::GetIO();
  // Holding Tab repeats the step. Tab with Ctrl or Alt is left alone, as is Tab while a popup is
  // open.
  if (key_pressed(ImGuiKey_Tab, true) && !io.KeyCtrl && !io.KeyAlt && !any_popup_open()) move_focus(io.KeyShift);
}

bool is_focused(ImGuiID id, const ImGuiWindow* root) {
  return state.focused != 0 && state.focused == id && state.focused_root == root;
}

void draw_ring() {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(
      ImVec2(min.x - kRingGap, min.y - kRingGap), ImVec2(max.x + kRingGap, max.y + kRingGap),
      ImGui::GetColorU32(ImGuiCol_NavHighlight), ImGui::GetStyle().FrameRounding, 0, kRingThickness);
}

}  // namespace

void before_edit_control(std::string_view label) {
  begin_frame();
  if (!state.start_editing) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The id is hashed from the label and the window's current id stack, so the label and the stack
  // must be the same as for the widget that follows. The end pointer is passed because a view need
  // not end in a null.
  if (!is_focused(window->GetID(label.data(), label.data() + label.size()), window->RootWindow)) return;
  state.start_editing = false;
  // Applies to the next widget submitted, so nothing else may be drawn between this call and the
  // field.
  ImGui::SetKeyboardFocusHere();
}

bool focus_control(FocusKind kind, bool enabled) {
  begin_frame();
  const ImGuiID id = ImGui::GetItemID();
  ImGuiWindow* root = ImGui::GetCurrentWindow()->RootWindow;
  // A disabled control or one without an id stays out of the order, so Tab passes over it.
  if (!enabled || id == 0) return false;
  state.current.push_back({id, root, kind});
  const bool focused = is_focused(id, root);
  // A pointer that takes a control takes the focus along, without the ring.
  if (ImGui::IsItemActivated() && !focused) {
    state.focused = id;
    state.focused_root = root;
    state.by_keys = false;
    state.start_editing = false;
    return false;
  }
  if (!focused || !state.by_keys) return false;
  draw_ring();
  // Scrolls just once per move; doing so each frame would keep the user from scrolling the focused
  // control out of sight.
  if (state.scroll) {
    ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
    state.scroll = false;
  }
  // While some widget is active, such as a field being edited, Enter and Space belong to it. The
  // control's window must also be the one that has the keys.
  if (kind != FocusKind::Press || GImGui->ActiveId != 0 || !has_keys(root)) return false;
  return key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeyPadEnter, false) ||
         key_pressed(ImGuiKey_Space, false);
}

// Reads the toolkit's last item, so it has to be called before another item is drawn.
bool item_has_keyboard_focus() {
  return state.by_keys && is_focused(ImGui::GetItemID(), ImGui::GetCurrentWindow()->RootWindow);
}

bool escape_pressed() { return key_pressed(ImGuiKey_Escape, false) && !any_popup_open(); }

}  // namespace dax::desktop::ui
