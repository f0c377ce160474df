// The layout of the main window each frame: the header on top, the status
// strip at the bottom, the mining controls (left), the activity page (right,
// its width dragged on a splitter) and the live chain area between them, or
// the setup page until setup is complete; then the open floating windows.
// ImGui has no docked side panels, so each region is a fixed, undecorated
// window placed from the main viewport.
#pragma once

#include <optional>

#include <imgui.h>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "ui/form_fields.hpp"
#include "ui/status_strip.hpp"

namespace dax::desktop {

inline constexpr float kHeaderMargin = 14.0F;
inline constexpr float kStripMargin = 12.0F;
inline constexpr float kMiningPanelWidth = 360.0F;
inline constexpr float kActivityDefaultWidth = 430.0F;
inline constexpr float kActivityMinWidth = 330.0F;
inline constexpr float kActivityMaxWidth = 560.0F;
// What the live chain panel keeps before the activity panel narrows below its chosen width.
inline constexpr float kLiveChainMinWidth = 290.0F;
inline constexpr float kSplitterGrab = 6.0F;

inline constexpr const char* kHeaderWindow = "##dax_header";
inline constexpr const char* kStripWindow = "##dax_status_strip";
inline constexpr const char* kMiningWindow = "##dax_mining_controls";
inline constexpr const char* kActivityWindow = "##dax_activity";
inline constexpr const char* kLiveChainWindow = "##dax_live_chain";
inline constexpr const char* kSetupWindow = "##dax_setup";

// What the layout remembers for the run: the activity panel's width, which
// the user drags on the panel's left edge.
struct UiState {
  float activity_width = kActivityDefaultWidth;
};

struct PanelRect {
  ImVec2 min;
  ImVec2 size;
};

struct FrameLayout {
  PanelRect header;
  PanelRect strip;
  PanelRect mining;  // mining and activity only with setup complete
  PanelRect activity;
  PanelRect central;  // the live chain area, or the setup page
};

float clamp_activity_width(float width);

// The regions of a root area: header and strip span the full width, the side
// panels the height between them, the centre takes the rest.
FrameLayout frame_layout(ImVec2 origin, ImVec2 size, float header_height, float strip_height, float activity_width,
                         bool setup_complete);

// Where the camera window goes when it opens from the Send window, so that
// it never covers the recipient field the decoded address is pasted into:
// right of the Send window, else left of it, else both side by side across
// the work area (the Send window moves: `send`; the camera window narrows to
// fit, down to kCameraMinWidth), else below it.
struct CameraPlacement {
  ImVec2 camera;
  float camera_width = 0;
  std::optional<ImVec2> send;
};
inline constexpr float kBesideGap = 12.0F;
inline constexpr float kCameraMinWidth = 360.0F;
CameraPlacement place_camera_beside(const PanelRect& send, float camera_width, const PanelRect& work);

// The records each view draws, picked out of the app, and the views drawn from
// them with what they give back; only frame_ui (and tests drawing one view as a
// frame would) call these, so nothing else in ui/ sees the whole app.
StatusStripInput status_strip_input(const DesktopApp& app);
ui::TxWindowInput tx_window_input(const DesktopApp& app);
ViewIntents header_intents(const DesktopApp& app);
ViewIntents mining_panel_intents(DesktopApp& app);
ViewIntents activity_page_intents(DesktopApp& app);
ViewIntents live_chain_intents(DesktopApp& app);

// The per-frame layout callback, and the one ui function that sees the whole
// app: it hands each panel and window the records it draws, and what they
// give back to apply_view_intents (app/view_intents.hpp) once each is drawn;
// the layout itself changes only the four open flags of the floating windows
// and the state's width.
void frame_ui(DesktopApp& app, UiState& state);

}  // namespace dax::desktop
