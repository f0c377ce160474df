/*
 * Shows one message in a small window with its own ImGui context until the user closes it. The
 * window and its OpenGL context come first, then ImGui, then the two backends, and teardown runs
 * the other way round. Between frames the loop sleeps until an event or a timeout.
 */
#include "window/refusal_window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"

namespace dax::desktop {
namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 170;
constexpr float kMargin = 18.0F;

void draw_refusal(GLFWwindow* window, const std::string& message) {
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  // Position and size are set again each frame, so the panel keeps filling the window when it is
  // resized.
  ImGui::SetNextWindowPos(viewport.WorkPos);
  ImGui::SetNextWindowSize(viewport.WorkSize);
  // Pushed before the window begins, because ImGui takes the padding at that point, and popped
  // once it has ended.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin, kMargin));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ui::begin_window("##refusal", nullptr, flags)) {
    ui::text_wrapped(message);
    ImGui::Spacing();
    // This only raises a flag; the current frame is still drawn before the loop tests it.
    if (ui::button("Close")) glfwSetWindowShouldClose(window, GLFW_TRUE);
  }
  ui::end_window();
  ImGui::PopStyleVar();
}

}  // namespace

int run_refusal_window(const std::string& title, const std::string& message) {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, title.c_str(), nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ui::build_app_fonts(*io.Fonts, ui::FontSources{});
  apply_theme(Theme::Dark);
  const bool input_ready = ImGui_ImplGlfw_InitForOpenGL(window, true);
  // GLSL 1.30 belongs to the OpenGL 3.0 asked for above. The renderer is not tried when the input
  // backend failed.
  const bool renderer_ready = input_ready && ImGui_ImplOpenGL3_Init("#version 130");
  if (renderer_ready) {
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
      glfwPollEvents();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      draw_refusal(window, message);
      ImGui::Render();
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      glViewport(0, 0, width, height);
      const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
      glClearColor(clear.x, clear.y, clear.z, 1.0F);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
      // Input wakes the loop at once; without any, it draws about two frames a second.
      glfwWaitEventsTimeout(0.5);
    }
    ImGui_ImplOpenGL3_Shutdown();
  }
  // Also reached when only the renderer failed to start. Both backends must be shut down before
  // the ImGui context goes.
  if (input_ready) ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  return 1;
}

}  // namespace dax::desktop
