// The real dax_core in a window of a virtual X server: its title and size
// hints, a screenshot that is not blank, a close through the window manager's
// delete request, and the exit status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "config/node_config.hpp"
#include "support/chain_fixture.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace dax::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Daxium Zavo Doza v1.2.0";

bool display_number_free(int n) {
  return !fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)) && !fs::exists(fmt::format("/tmp/.X{}-lock", n));
}

// A virtual X server of the test's own, stopped by its process id.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const fs::path& dir) {
    for (int n = 140; n < 240 && !server_; ++n) {
      if (!display_number_free(n)) continue;
      name_ = fmt::format(":{}", n);
      server_ = std::make_unique<ChildProcess>(
          dir, "xvfb", Launch{"/usr/bin/Xvfb", {name_, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, {}});
      for (int i = 0; i < 200 && display_ == nullptr; ++i) {
        std::this_thread::sleep_for(25ms);
        display_ = XOpenDisplay(name_.c_str());
        if (server_->wait_exit(1ms)) break;  // lost the race for this number
      }
      if (display_ == nullptr) server_.reset();
    }
  }
  ~VirtualDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  [[nodiscard]] Display* display() const { return display_; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  Display* display_ = nullptr;
};

std::optional<std::string> window_title(Display* d, Window w) {
  XTextProperty prop;
  if (XGetWMName(d, w, &prop) == 0 || prop.value == nullptr) return std::nullopt;
  std::string title(reinterpret_cast<const char*>(prop.value), prop.nitems);
  XFree(prop.value);
  return title;
}

std::optional<Window> find_window(Display* d, Window under, const std::string& title) {
  if (window_title(d, under) == title) return under;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, under, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(d, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<Window> wait_for_window(Display* d, const std::string& title, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = find_window(d, DefaultRootWindow(d), title)) return w;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The window's pixels as RGB, saved as a PNG; gives the number of colours.
std::size_t screenshot(Display* d, Window w, const fs::path& file) {
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::vector<unsigned char> rgb;
  std::set<unsigned long> colours;
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      colours.insert(p);
      rgb.push_back(static_cast<unsigned char>((p >> 16) & 0xFF));
      rgb.push_back(static_cast<unsigned char>((p >> 8) & 0xFF));
      rgb.push_back(static_cast<unsigned char>(p & 0xFF));
    }
  }
  XDestroyImage(image);
  fs::create_directories(file.parent_path());
  stbi_write_png(file.c_str(), attrs.width, attrs.height, 3, rgb.data(), attrs.width * 3);
  return colours.size();
}

void request_close(Display* d, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &event);
  XFlush(d);
}

fs::path screenshot_dir() {
  const char* dir = std::getenv("DAX_SCREENSHOT_DIR");
  return dir != nullptr ? fs::path(dir) : fs::current_path() / "screenshots";
}

// A base directory of the program's own: a regtest configuration without
// peers, the checkout's assets, and preferences that point the updater at a
// closed loopback port.
struct Installation {
  TempDir dir;
  explicit Installation(bool setup_complete) {
    fs::create_directories(dir.path() / "config");
    fs::create_directories(dir.path() / "data");
    fs::create_directory_symlink(fs::path(DAX_SOURCE_DIR) / "assets", dir.path() / "assets");
    NodeConfig config = regtest_config();
    config.p2p.enabled = false;
    config.node.data_dir = "data/regtest";
    std::ofstream(dir.path() / "config" / "regtest.toml") << write_node_config_toml(config);
    std::ofstream(dir.path() / "config" / "mainnet.toml") << write_node_config_toml(config);
    std::ofstream(dir.path() / "data" / "dax-core-gui-settings.json")
        << fmt::format(R"({{"config_path": "config/regtest.toml", "setup_complete": {},
  "update_url": "https://127.0.0.1:9/mainnet/windows-x64/manifest.json", "language": "EnUs"}})",
                       setup_complete ? "true" : "false");
  }
};

struct WindowRun {
  int exit_status = -1;
  std::size_t colours = 0;
  std::string title;
  int width = 0;
  int height = 0;
  long min_width = 0;
  long min_height = 0;
};

WindowRun run_window(const VirtualDisplay& x, const Installation& inst, const std::string& shot) {
  WindowRun run;
  ChildProcess app(inst.dir.path(), "dax_core",
                   Launch{DAX_CORE_PATH, {}, inst.dir.path(), {{"DISPLAY", x.name()}, {"LANG", "C"}}});
  auto w = wait_for_window(x.display(), kTitle, 30s);
  if (!w) {
    ADD_FAILURE() << "no window; stderr: " << app.err();
    return run;
  }
  run.title = *window_title(x.display(), *w);
  std::this_thread::sleep_for(2500ms);  // a few frames
  XWindowAttributes attrs;
  XGetWindowAttributes(x.display(), *w, &attrs);
  run.width = attrs.width;
  run.height = attrs.height;
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(x.display(), *w, &hints, &supplied);
  if ((hints.flags & PMinSize) != 0) {
    run.min_width = hints.min_width;
    run.min_height = hints.min_height;
  }
  run.colours = screenshot(x.display(), *w, screenshot_dir() / shot);
  request_close(x.display(), *w);
  run.exit_status = app.wait_exit(20s).value_or(-1);
  EXPECT_EQ(run.exit_status, 0) << app.err();
  return run;
}

TEST(DesktopWindow, MainViewOpensDrawsAndClosesCleanly) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  Installation inst(true);
  const WindowRun run = run_window(x, inst, "main-view.png");
  EXPECT_EQ(run.title, kTitle);
  EXPECT_EQ(run.width, 1220);
  EXPECT_EQ(run.height, 820);
  EXPECT_EQ(run.min_width, 980);
  EXPECT_EQ(run.min_height, 680);
  EXPECT_GT(run.colours, 16U) << "the window looks blank";
}

TEST(DesktopWindow, FirstStartShowsTheSetupPage) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  Installation inst(false);
  const WindowRun run = run_window(x, inst, "setup-page.png");
  EXPECT_GT(run.colours, 16U);
}

TEST(DesktopWindow, WithoutADisplayItSaysErrorAndExitsOne) {
  TempDir scratch;
  ChildProcess app(scratch.path(), "dax_core",
                   Launch{DAX_CORE_PATH, {}, scratch.path(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}});
  EXPECT_EQ(app.wait_exit(20s), 1);
  EXPECT_EQ(app.err().rfind("Error: ", 0), 0U) << app.err();
}

}  // namespace
}  // namespace dax::test
