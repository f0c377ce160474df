/*
 * Runs ImGui frames without a window or renderer, so that tests can drive view code and read what
 * it drew from the trace. The constructor makes a context over one shared font atlas and installs
 * the trace; the destructor undoes both. Queued key presses are consumed by the next frame, which
 * wraps the test's body between NewFrame and Render.
 */
#include "support/headless_ui.hpp"

#include "ui/fonts.hpp"
#include "ui/style.hpp"

namespace dax::test {

namespace {

// Built once: every context of the run shares it.
ImFontAtlas& shared_atlas() {
  static ImFontAtlas* atlas = [] {
    auto* built = new ImFontAtlas();
    desktop::ui::build_app_fonts(*built, desktop::ui::FontSources{});
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // ImGui builds the atlas on this call, and NewFrame needs it built; the pixels themselves go
    // unused.
    built->GetTexDataAsRGBA32(&pixels, &width, &height);
    return built;
  }();
  return *atlas;
}

}  // namespace

HeadlessUi::HeadlessUi(ImVec2 display) {
  context_ = ImGui::CreateContext(&shared_atlas());
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from reading or writing settings and log files in the working directory.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  io.DeltaTime = 1.0F / 60.0F;
  // One key index per named key, as the window's backend maps its own.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  desktop::apply_theme(desktop::Theme::Dark);
  previous_trace_ = desktop::ui::trace();
  desktop::ui::set_trace(&trace);
}

HeadlessUi::~HeadlessUi() {
  desktop::ui::set_trace(previous_trace_);
  ImGui::DestroyContext(context_);
}

void HeadlessUi::press(ImGuiKey key, bool shift) { presses_.emplace_back(key, shift); }

void HeadlessUi::frame(const std::function<void()>& body) {
  trace.clear();
  ImGuiIO& io = ImGui::GetIO();
  // The queue is emptied before the body runs, so a press made inside the body waits for the
  // following frame.
  const auto pressed = std::exchange(presses_, {});
  for (const auto& [key, shift] : pressed) {
    io.KeysDown[io.KeyMap[key]] = true;
    io.KeyShift = io.KeyShift || shift;
  }
  ImGui::NewFrame();
  body();
  ImGui::Render();
  // Released after Render, so the next NewFrame sees the key up and a later press counts as new.
  for (const auto& [key, shift] : pressed) io.KeysDown[io.KeyMap[key]] = false;
  io.KeyShift = false;
}

void HeadlessUi::frames(int count, const std::function<void()>& body) {
  for (int i = 0; i < count; ++i) frame(body);
}

void HeadlessUi::in_window(const std::function<void()>& body) {
  frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    desktop::ui::begin_window("test", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    desktop::ui::end_window();
  });
}

}  // namespace dax::test
