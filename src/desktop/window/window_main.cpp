#include "window/window_main.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <utility>

#include "app/frame_logic.hpp"
#include "app/instance_claim.hpp"
#include "app/redraw_schedule.hpp"
#include "app/shutdown.hpp"
#include "app/sound_output.hpp"
#include "app/startup.hpp"
#include "core/channel.hpp"
#include "core/linux_platform.hpp"
#include "core/paths.hpp"
#include "model/version.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_ui.hpp"
#include "ui/style.hpp"
#include "ui/trace_file.hpp"
#include "window/gl_textures.hpp"
#include "window/refusal_window.hpp"

namespace dax::desktop {
namespace {

constexpr int kInnerWidth = 1220;
constexpr int kInnerHeight = 820;
constexpr int kMinWidth = 980;
constexpr int kMinHeight = 680;

std::string g_glfw_error;

// The first frames settle the layout, as after input.
RedrawSchedule g_schedule{kFramesAfterInput};

void note_input() { g_schedule = after_input(g_schedule); }
void on_cursor(GLFWwindow* /*w*/, double /*x*/, double /*y*/) { note_input(); }
void on_button(GLFWwindow* /*w*/, int /*b*/, int /*a*/, int /*m*/) { note_input(); }
void on_scroll(GLFWwindow* /*w*/, double /*x*/, double /*y*/) { note_input(); }
void on_key(GLFWwindow* /*w*/, int /*k*/, int /*s*/, int /*a*/, int /*m*/) { note_input(); }
void on_char(GLFWwindow* /*w*/, unsigned int /*c*/) { note_input(); }
void on_size(GLFWwindow* /*w*/, int /*x*/, int /*y*/) { note_input(); }

// A worker's message ends the window's sleep, from the worker's thread.
void wake_window() { glfwPostEmptyEvent(); }

// The window system lost the window's pixels (it was uncovered or mapped).
bool g_contents_asked = true;
void on_refresh(GLFWwindow* /*w*/) { g_contents_asked = true; }

// Mixes eight bytes at a time; the tail is padded with zeros.
void mix_bytes(std::uint64_t& h, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t at = 0; at < size; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, std::min<std::size_t>(8, size - at));
    h = (h ^ word) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  h = (h ^ size) * 0x100000001b3ULL;
}

// What the renderer would draw: every vertex, index and command of the
// frame's draw lists, and the colour the window is cleared with.
std::uint64_t picture_fingerprint(const ImDrawData& data, const ImVec4& clear) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  mix_bytes(h, &clear, sizeof clear);
  mix_bytes(h, &data.DisplayPos, sizeof data.DisplayPos);
  mix_bytes(h, &data.DisplaySize, sizeof data.DisplaySize);
  mix_bytes(h, &data.FramebufferScale, sizeof data.FramebufferScale);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    mix_bytes(h, list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    mix_bytes(h, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      const ImTextureID texture = cmd.GetTexID();
      const auto callback = reinterpret_cast<std::uintptr_t>(cmd.UserCallback);
      mix_bytes(h, &cmd.ClipRect, sizeof cmd.ClipRect);
      mix_bytes(h, &texture, sizeof texture);
      mix_bytes(h, &callback, sizeof callback);
      const std::uint32_t counts[] = {cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount};
      mix_bytes(h, counts, sizeof counts);
    }
  }
  return h;
}

void watch_input(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, on_cursor);
  glfwSetMouseButtonCallback(window, on_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetWindowSizeCallback(window, on_size);
  glfwSetWindowRefreshCallback(window, on_refresh);
}

void remember_glfw_error(int code, const char* description) {
  g_glfw_error = fmt::format("{} (GLFW error {})", description != nullptr ? description : "unknown", code);
}

// The window thread's repaint schedule: the frame logic asks, the loop waits.
class GlfwWindowHost final : public WindowHost {
 public:
  void apply_theme(Theme theme) override { desktop::apply_theme(theme); }
  void request_repaint_after(std::chrono::milliseconds delay) override { next_frame_after_ = delay; }
  [[nodiscard]] std::chrono::milliseconds next_frame_after() const { return next_frame_after_; }

 private:
  std::chrono::milliseconds next_frame_after_{750};
};

void set_window_icon(GLFWwindow* window, const ProcessHost& process) {
  auto bytes = read_asset_bytes(process, "assets/daxium-coin-logo.png");
  if (!bytes) return;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()),
                                          static_cast<int>(bytes->size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return;
  GLFWimage image{width, height, pixels};
  glfwSetWindowIcon(window, 1, &image);
  stbi_image_free(pixels);
}

struct GlfwSession {
  GLFWwindow* window = nullptr;
  ~GlfwSession() {
    if (window != nullptr) glfwDestroyWindow(window);
    glfwTerminate();
  }
};

int fail(const std::string& what) {
  std::fprintf(stderr, "Error: %s\n", what.c_str());
  return 1;
}

}  // namespace

int desktop_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const std::string title = fmt::format("{} {}", kAppName, kAppVersion);

  glfwSetErrorCallback(remember_glfw_error);
  GlfwSession session;
  // Before anything reads or writes the base directory; held to the end.
  LinuxFileLocks file_locks;
  const InstanceClaim claim = claim_base_directory(file_locks, LinuxProcess(arguments));
  if (claim.refusal) {
    if (glfwInit() == GLFW_FALSE) return fail("could not start the window system: " + g_glfw_error);
    std::fprintf(stderr, "Error: %s\n", claim.refusal->c_str());
    return run_refusal_window(fmt::format("{} - already running", title), *claim.refusal);
  }
  SteadyClock clock;
  ProcessEnvironment env;
  // The system clock lives as long as the process: a share that owns nothing.
  const std::shared_ptr<const Clock> wall(std::shared_ptr<const Clock>(), &system_clock());
  const auto process = std::make_shared<LinuxProcess>(arguments);
  GlTextureHost textures;
  GlfwWindowHost window_host;
  // Declared after what the workers share, so that it goes (joining them) first.
  JoinedThreads threads;
  Platform platform{clock, wall, env, process, make_system_audio_device(), textures, window_host, threads};
  // The window system's start is long enough to be spent loading the chain.
  LoadedGuiPrefs prefs = read_startup_prefs(platform);
  start_first_chain_load(platform, prefs.prefs);
  if (glfwInit() == GLFW_FALSE) return fail("could not start the window system: " + g_glfw_error);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, kAppName);
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kAppName);
  session.window = glfwCreateWindow(kInnerWidth, kInnerHeight, title.c_str(), nullptr, nullptr);
  if (session.window == nullptr) return fail("could not create the window: " + g_glfw_error);
  glfwSetWindowSizeLimits(session.window, kMinWidth, kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(session.window);
  glfwSwapInterval(1);

  set_window_icon(session.window, *process);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window is remembered between runs
  io.LogFilename = nullptr;
  ui::build_app_fonts(*io.Fonts, ui::app_font_sources(*process));
  watch_input(session.window);  // before the backend, which chains to these
  if (!ImGui_ImplGlfw_InitForOpenGL(session.window, true) || !ImGui_ImplOpenGL3_Init("#version 130")) {
    ImGui::DestroyContext();
    return fail("could not start the renderer: " + g_glfw_error);
  }

  // Before the first worker starts; removed once every worker is joined.
  set_channel_wake(wake_window);
  {
    std::unique_ptr<DesktopApp> app = create_desktop_app(platform, std::move(prefs));
    UiState ui_state;
    ui::TraceFile trace_file(env.get(ui::kDrawTraceVariable));
    ShownPicture shown;
    while (glfwWindowShouldClose(session.window) == GLFW_FALSE) {
      glfwPollEvents();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      frame_logic(*app);
      frame_ui(*app, ui_state);
      trace_file.frame_drawn();
      ImGui::Render();
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(session.window, &width, &height);
      const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
      const std::uint64_t fingerprint = picture_fingerprint(*ImGui::GetDrawData(), clear);
      if (picture_needs_drawing(shown, fingerprint, width, height, std::exchange(g_contents_asked, false))) {
        glViewport(0, 0, width, height);
        glClearColor(clear.x, clear.y, clear.z, 1.0F);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(session.window);
        shown = ShownPicture{true, fingerprint, width, height};
      }
      // Asleep until input, a worker's message or the frame this one asked for.
      const NextFrame next = after_frame(g_schedule, window_host.next_frame_after());
      g_schedule = next.schedule;
      glfwWaitEventsTimeout(std::chrono::duration<double>(next.wait).count());
    }
    stop_desktop_app(*app);
  }
  // Every worker was asked to stop; a save under way finishes first.
  threads.join_all();
  set_channel_wake(nullptr);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  return 0;
}

}  // namespace dax::desktop
