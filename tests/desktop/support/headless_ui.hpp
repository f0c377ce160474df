// A headless ImGui context for view tests: the app's fonts in a built atlas
// (shared by every context of the test run), a 1220 x 820 display, no
// renderer, and a draw trace installed for its lifetime.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core/desktop_app.hpp"
#include "support/fake_platform.hpp"
#include "ui/trace.hpp"

namespace dax::test {

class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 display = ImVec2(1220.0F, 820.0F));
  ~HeadlessUi();
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame: the trace is cleared, then `body` runs between NewFrame and Render.
  void frame(const std::function<void()>& body);
  void frames(int count, const std::function<void()>& body);
  // One frame with `body` drawn inside a plain window named "test".
  void in_window(const std::function<void()>& body);

  // The next frame sees `key` go down (with Shift held when asked), the one
  // after it up again, as the window's key events give them.
  void press(ImGuiKey key, bool shift = false);

  ImGuiIO& io() { return ImGui::GetIO(); }
  desktop::ui::DrawTrace trace;

 private:
  ImGuiContext* context_ = nullptr;
  std::vector<std::pair<ImGuiKey, bool>> presses_;
  desktop::ui::DrawTrace* previous_trace_ = nullptr;
};

// An application object over fakes, its clock readings those of start-up.
struct UiApp {
  FakePlatform fakes;
  desktop::DesktopApp app{fakes.platform};
  UiApp() { app.timers.started_at = fakes.clock.now(); }
};

}  // namespace dax::test
