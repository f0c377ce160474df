/*
 * Divides the viewport's work area into rectangles, draws a fixed ImGui window in each and then
 * the open floating windows above them. frame_ui drives it: frame_layout does the arithmetic,
 * panel opens each region and runs its content, and the intents a view returns are applied right
 * after that view is drawn. The floating windows come from one table that ties a title to its open
 * flag and content. Between frames the state lives in UiState, in the app's open flags and in
 * ImGui's own window records, which are looked up by title.
 */
#include "ui/frame_ui.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <imgui_internal.h>

#include "app/view_intents.hpp"
#include "ui/header_bar.hpp"
#include "ui/keyboard_focus.hpp"
#include "ui/status_strip.hpp"
#include "ui/updates_window.hpp"
#include "ui/mining_panel.hpp"
#include "ui/panels.hpp"
#include "ui/qr_scan_window.hpp"
#include "ui/setup_page.hpp"
#include "ui/trace.hpp"

namespace dax::desktop {

namespace {

// NoBringToFrontOnFocus matters most here: without it a click on a panel would raise it over the
// floating windows.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr ImGuiWindowFlags kFixedFlags =
    kPanelFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
constexpr float kFloatingTopGap = 24.0F;

enum class Edge { Top, Bottom, Left, Right };

// The line between a panel and its neighbour, on the panel's own edge (the
// draw list centres one-pixel lines on pixels itself).
void draw_edge(Edge edge) {
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // False replaces the current clip rectangle instead of intersecting with it; the content clip
  // could otherwise cut off a line on the window's outermost pixels.
  draw->PushClipRect(min, max, false);
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Separator);
  switch (edge) {
    case Edge::Top: draw->AddLine(ImVec2(min.x, min.y), ImVec2(max.x, min.y), colour); break;
    // The far edge is exclusive, hence the step back by one: a window from y 0 with height 50 gets
    // its line at 49.
    case Edge::Bottom: draw->AddLine(ImVec2(min.x, max.y - 1.0F), ImVec2(max.x, max.y - 1.0F), colour); break;
    case Edge::Left: draw->AddLine(ImVec2(min.x, min.y), ImVec2(min.x, max.y), colour); break;
    case Edge::Right: draw->AddLine(ImVec2(max.x - 1.0F, min.y), ImVec2(max.x - 1.0F, max.y), colour); break;
  }
  draw->PopClipRect();
}

// Position, size and style variables must be set before the window begins, because that is when
// ImGui reads them. They are popped straight afterwards, so that child windows and popups in the
// content keep the normal style. The window is ended even when it is not visible, as ImGui
// requires.
template <typename Content>
void panel(const char* name, const PanelRect& rect, ImGuiWindowFlags flags, std::optional<float> margin,
           std::optional<Edge> edge, Content&& content) {
  ImGui::SetNextWindowPos(rect.min, ImGuiCond_Always);
  ImGui::SetNextWindowSize(rect.size, ImGuiCond_Always);
  int vars = 2;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  // Without a margin the style's own padding stays in force; `vars` keeps the pop count equal to
  // the pushes.
  if (margin) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(*margin, *margin));
    ++vars;
  }
  const bool visible = ui::begin_window(name, nullptr, flags);
  ImGui::PopStyleVar(vars);
  if (visible) {
    if (edge) draw_edge(*edge);
    content();
  }
  ui::end_window();
}

// The grab strip along the activity panel's left edge, inside the panel so
// that it lies under any floating window. It adds no layout size, so the
// panel's content and scrolling do not see it; the width it sets takes
// effect on the next frame.
void activity_splitter(UiState& state) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect bb(window->Pos, ImVec2(window->Pos.x + kSplitterGrab, window->Pos.y + window->Size.y));
  const ImGuiID id = window->GetID("##activity_splitter");
  // The strip starts at the window's outer edge, in the padding, so the clip is widened to the
  // whole window for its hit test and its line.
  ImGui::PushClipRect(window->Rect().Min, window->Rect().Max, false);
  if (ImGui::ItemAdd(bb, id)) {
    bool hovered = false;
    bool held = false;
    ImGui::ButtonBehavior(bb, id, &hovered, &held);
    if (hovered || held) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
      window->DrawList->AddLine(ImVec2(bb.Min.x + 1.0F, bb.Min.y), ImVec2(bb.Min.x + 1.0F, bb.Max.y),
                                ImGui::GetColorU32(held ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered), 2.0F);
    }
    // Dragging left widens the panel.
    if (held) state.activity_width = clamp_activity_width(state.activity_width - ImGui::GetIO().MouseDelta.x);
  }
  ImGui::PopClipRect();
}

// These titles are also the ImGui window identities: place_beside_send finds both windows by them,
// and floating_window recognises the camera by its own.
constexpr const char* kSendTitle = "Send DAX";
constexpr const char* kCameraTitle = "Scan recipient QR";

// `open` returns a reference, so the same function serves to read the app's flag and to write it
// back. `closes_on_request` decides whether a close asked for by the content is honoured.
struct FloatingWindow {
  const char* title;
  float width;
  bool& (*open)(DesktopApp&);
  bool closes_on_request;
  ViewIntents (*content)(DesktopApp&, bool&);
};

// The loop in frame_ui draws in this order. Send has to stay ahead of the camera, since
// place_beside_send checks that Send has already begun in the current frame.
const std::array<FloatingWindow, 4> kFloatingWindows{{
    {kSendTitle, 520.0F, [](DesktopApp& a) -> bool& { return a.send.open; }, true,
     [](DesktopApp& a, bool& close_request) { return send_window_view(a.send, tx_window_input(a), close_request); }},
    {kCameraTitle, 460.0F, [](DesktopApp& a) -> bool& { return a.camera.open; }, false,
     [](DesktopApp& a, bool& /*close_request*/) {
       show_qr_scan_window(a.camera, a.images, *a.platform.process, system_camera_services());
       return ViewIntents{};
     }},
    {"Register KNS name", 560.0F, [](DesktopApp& a) -> bool& { return a.kns.open; }, true,
     [](DesktopApp& a, bool& close_request) { return kns_window_view(a.kns, tx_window_input(a), close_request); }},
    {"Updates", 560.0F, [](DesktopApp& a) -> bool& { return a.updater.open; }, true,
     [](DesktopApp& a, bool& close_request) {
       return updates_window_view(a.updater, a.images, a.prefs, a.platform.clock.now(), close_request);
     }},
}};

// A window placed while the main window was larger moves back into sight
// when it shrinks.
void keep_inside(const ImGuiWindow& window, const ImGuiViewport& viewport) {
  // The lower bound is applied last, so a window too big for the area keeps its top left corner in
  // sight. In an area from 0 to 800, a window 520 wide at x 400 moves to 280; one 900 wide would
  // get -100 and is lifted to 0.
  const ImVec2 low = viewport.WorkPos;
  const ImVec2 high(viewport.WorkPos.x + viewport.WorkSize.x, viewport.WorkPos.y + viewport.WorkSize.y);
  const ImVec2 inside(std::max(low.x, std::min(window.Pos.x, high.x - window.SizeFull.x)),
                      std::max(low.y, std::min(window.Pos.y, high.y - window.SizeFull.y)));
  if (inside.x != window.Pos.x || inside.y != window.Pos.y) ImGui::SetNextWindowPos(inside, ImGuiCond_Always);
}

// Each time the camera window opens while the Send window is shown.
bool place_beside_send(bool send_open, const ImGuiViewport& viewport, float width) {
  if (!send_open) return false;
  const ImGuiWindow* send = ImGui::FindWindowByName(kSendTitle);
  const ImGuiWindow* camera = ImGui::FindWindowByName(kCameraTitle);
  // Active means begun in this frame, WasActive begun in the last one. A camera window that was
  // already showing is left alone, so the user can drag it away afterwards.
  if (send == nullptr || !send->Active || (camera != nullptr && camera->WasActive)) return false;
  const CameraPlacement place =
      place_camera_beside({send->Pos, send->Size}, width, {viewport.WorkPos, viewport.WorkSize});
  // Send has already begun in this frame, so it is moved by name; SetNextWindowPos applies to the
  // next window to begin, which is the camera.
  if (place.send) ImGui::SetWindowPos(kSendTitle, *place.send);
  ImGui::SetNextWindowPos(place.camera, ImGuiCond_Always);
  // A height of 0 lets ImGui fit the window to its content.
  ImGui::SetNextWindowSize(ImVec2(place.camera_width, 0.0F), ImGuiCond_Always);
  return true;
}

// The floating window drawn in front of the others last frame, of those open.
const FloatingWindow* front_window(DesktopApp& app) {
  // A higher display index is further in front, and starting from -1 lets index 0 win. WasActive
  // is tested because the floating windows have not begun yet in this frame; one whose flag was
  // only just set is therefore passed over. Null means that Escape closes nothing.
  const FloatingWindow* front = nullptr;
  int front_index = -1;
  for (const FloatingWindow& window : kFloatingWindows) {
    if (!window.open(app)) continue;
    ImGuiWindow* shown = ImGui::FindWindowByName(window.title);
    if (shown == nullptr || !shown->WasActive) continue;
    const int index = ImGui::FindWindowDisplayIndex(shown);
    if (index > front_index) {
      front = &window;
      front_index = index;
    }
  }
  return front;
}

void floating_window(DesktopApp& app, const FloatingWindow& window, const ImGuiViewport& viewport, float top,
                     bool escape) {
  // The height follows the content; the width is the user's once resized.
  const ImGuiWindow* existing = ImGui::FindWindowByName(window.title);
  // The width is fed back from ImGui's record each frame: a window that starts at 520 and is
  // dragged to 600 is asked for 600 from then on.
  const float width = existing != nullptr ? existing->SizeFull.x : window.width;
  ImGui::SetNextWindowSize(ImVec2(width, 0.0F), ImGuiCond_Always);
  // When place_beside_send succeeds, its size replaces the one set just above, and both the
  // centring and keep_inside are skipped so that they don't override its position.
  if (std::string_view(window.title) != kCameraTitle || !place_beside_send(app.send.open, viewport, width)) {
    // Centres the window on its first appearance only: 520 wide in a work area of 1280 starts 380
    // from the left.
    ImGui::SetNextWindowPos(ImVec2(viewport.WorkPos.x + (viewport.WorkSize.x - window.width) / 2.0F, top),
                            ImGuiCond_FirstUseEver);
    if (existing != nullptr) keep_inside(*existing, viewport);
  }
  bool open = true;
  bool close_request = false;
  if (ui::begin_window(window.title, &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    apply_view_intents(app, window.content(app, close_request));
  }
  ui::end_window();
  // Escape is the close button of the window in front.
  if (escape) open = false;
  // Written after the content and its intents have run, so it replaces whatever the flag held by
  // then. A request from a window with `closes_on_request` false is ignored.
  window.open(app) = window.closes_on_request && close_request ? false : open;
}

}  // namespace

StatusStripInput status_strip_input(const DesktopApp& app) {
  return {app.images,
          app.mining,
          app.messages,
          app.platform,
          app.prefs.payout_address,
          app.timers.started_at,
          app.flags.snapshot_wanted};
}

// The record holds references and a view into `app`, so it is built afresh for each draw and must
// not outlive it. The process pointer has to be set, as it is dereferenced here.
ui::TxWindowInput tx_window_input(const DesktopApp& app) {
  return {app.snapshot, app.images, app.platform.window, *app.platform.process, app.prefs.config_path};
}

// Draws the header and only returns what was asked for; applying it is left to the caller, as with
// the three functions that follow.
ViewIntents header_intents(const DesktopApp& app) {
  return header_bar_view(app.images, app.snapshot, app.updater, app.miner.has_value());
}

ViewIntents mining_panel_intents(DesktopApp& app) {
  return mining_controls_view(app.prefs, app.mining, app.edits, app.images,
                              {app.snapshot, app.messages, app.platform, app.miner.has_value()});
}

ViewIntents activity_page_intents(DesktopApp& app) {
  return activity_page_view(app.prefs,
                            {app.images, app.snapshot, app.messages, app.platform.window, app.flags.sync_running});
}

ViewIntents live_chain_intents(DesktopApp& app) {
  return live_chain_view(
      app.prefs, {app.images, app.snapshot, app.mining, app.platform, app.timers.started_at, app.miner.has_value()});
}

// Tries the places in order and takes the first that fits. With a work area of 1280, Send at x 380
// and 520 wide, and a camera of 460, the right side would end at 1372 and the left side start at
// -92. Side by side they take 992, so Send moves to 144 and the camera goes to 676.
CameraPlacement place_camera_beside(const PanelRect& send, float camera_width, const PanelRect& work) {
  const float work_right = work.min.x + work.size.x;
  const float send_right = send.min.x + send.size.x;
  if (send_right + kBesideGap + camera_width <= work_right) {
    return {ImVec2(send_right + kBesideGap, send.min.y), camera_width, std::nullopt};
  }
  if (send.min.x - kBesideGap - camera_width >= work.min.x) {
    return {ImVec2(send.min.x - kBesideGap - camera_width, send.min.y), camera_width, std::nullopt};
  }
  // Side by side across the work area, the camera window narrowed if need be.
  const float width = std::min(camera_width, work.size.x - send.size.x - kBesideGap);
  // A work area of 900 leaves 368 beside a Send window of 520, which is still enough; one of 800
  // leaves 268, and the camera goes below instead.
  if (width >= kCameraMinWidth) {
    const float left = work.min.x + (work.size.x - (send.size.x + kBesideGap + width)) / 2.0F;
    return {ImVec2(left + send.size.x + kBesideGap, send.min.y), width, ImVec2(left, send.min.y)};
  }
  // The inner max keeps the upper bound from dropping under the lower one when the camera is wider
  // than the work area, since std::clamp is undefined for such bounds.
  const float x = std::clamp(send.min.x, work.min.x, std::max(work.min.x, work_right - camera_width));
  return {ImVec2(x, send.min.y + send.size.y + kBesideGap), camera_width, std::nullopt};
}

float clamp_activity_width(float width) { return std::clamp(width, kActivityMinWidth, kActivityMaxWidth); }

// Height is handed out in order: header, strip, then the middle, each limited to what is left.
// With a height of 100, a header of 80 and a strip of 50, the strip gets 20 and the middle 0. No
// region's size goes negative, even for an empty area.
FrameLayout frame_layout(ImVec2 origin, ImVec2 size, float header_height, float strip_height, float activity_width,
                         bool setup_complete) {
  FrameLayout layout;
  const float width = std::max(size.x, 0.0F);
  const float header = std::min(header_height, std::max(size.y, 0.0F));
  const float strip = std::min(strip_height, std::max(size.y - header, 0.0F));
  const float middle_top = origin.y + header;
  const float middle = std::max(size.y - header - strip, 0.0F);
  layout.header = {origin, ImVec2(width, header)};
  layout.strip = {ImVec2(origin.x, origin.y + size.y - strip), ImVec2(width, strip)};
  if (!setup_complete) {
    // The mining and activity rectangles stay zero-sized on this path.
    layout.central = {ImVec2(origin.x, middle_top), ImVec2(width, middle)};
    return layout;
  }
  const float left = std::min(kMiningPanelWidth, width);
  // In a narrow window the activity panel gives way, down to its minimum, so
  // that the live chain panel keeps room for its values.
  const float room = std::max(width - left - kLiveChainMinWidth, kActivityMinWidth);
  // With a chosen width of 430, a window 1000 wide leaves room for 350, so the centre keeps its
  // 290. At 900 the panel stops at its minimum of 330 and the centre shrinks to 210. At 600 only
  // 240 remain beside the mining controls; the panel takes them all and the centre gets 0.
  const float right = std::min({clamp_activity_width(activity_width), room, std::max(width - left, 0.0F)});
  layout.mining = {ImVec2(origin.x, middle_top), ImVec2(left, middle)};
  layout.activity = {ImVec2(origin.x + width - right, middle_top), ImVec2(right, middle)};
  layout.central = {ImVec2(origin.x + left, middle_top), ImVec2(std::max(width - left - right, 0.0F), middle)};
  return layout;
}

void frame_ui(DesktopApp& app, UiState& state) {
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  // Read once, so that the layout and the branch below agree even if an intent applied during this
  // frame changes the preference.
  const bool setup_complete = app.prefs.setup_complete;
  // frame_layout expects outer heights, so the margins are added on both sides; the strip is
  // measured at its inner width, with its side margins taken off.
  const FrameLayout layout = frame_layout(
      viewport.WorkPos, viewport.WorkSize, header_row_height() + 2 * kHeaderMargin,
      status_strip_height(status_strip_input(app), viewport.WorkSize.x - 2 * kStripMargin) + 2 * kStripMargin,
      state.activity_width, setup_complete);

  panel(kHeaderWindow, layout.header, kFixedFlags, kHeaderMargin, Edge::Bottom,
        [&] { apply_view_intents(app, header_intents(app)); });
  panel(kStripWindow, layout.strip, kFixedFlags, kStripMargin, Edge::Top,
        [&] { show_mining_animation(status_strip_input(app)); });
  if (!setup_complete) {
    // The floating windows keep their open flags until setup completes.
    panel(kSetupWindow, layout.central, kPanelFlags, std::nullopt, std::nullopt,
          [&] { apply_view_intents(app, setup_page_view(app.prefs)); });
    return;
  }
  panel(kMiningWindow, layout.mining, kPanelFlags, std::nullopt, Edge::Right,
        [&] { apply_view_intents(app, mining_panel_intents(app)); });
  panel(kActivityWindow, layout.activity, kPanelFlags, std::nullopt, Edge::Left, [&] {
    // Runs ahead of the page's content so that the strip claims the mouse first where the two
    // overlap.
    activity_splitter(state);
    apply_view_intents(app, activity_page_intents(app));
  });
  panel(kLiveChainWindow, layout.central, kPanelFlags, std::nullopt, std::nullopt,
        [&] { apply_view_intents(app, live_chain_intents(app)); });

  const float top = layout.header.min.y + layout.header.size.y + kFloatingTopGap;
  // Chosen once before the loop, so one press of Escape closes at most one window.
  const FloatingWindow* closed_by_escape = ui::escape_pressed() ? front_window(app) : nullptr;
  for (const FloatingWindow& window : kFloatingWindows) {
    // The flag is read when the window's turn comes, so one set by an earlier window's intents is
    // drawn in the same frame. Comparing addresses works because the loop and front_window walk
    // the same table.
    if (window.open(app)) floating_window(app, window, viewport, top, &window == closed_by_escape);
  }
}

}  // namespace dax::desktop
