// A test's view of a virtual X server: its windows by title, their size
// hints, their pixels and the window manager's delete request. The X headers
// stay inside the implementation (their macros clash with everything).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dax::test {

struct WindowFacts {
  std::string title;
  int width = 0;
  int height = 0;
  long min_width = 0;
  long min_height = 0;
};

class X11Probe {
 public:
  // Connects to `display` (":140"); none when nothing answers.
  static std::unique_ptr<X11Probe> connect(const std::string& display);
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  // The first window with that exact title, waiting up to `limit`.
  std::optional<unsigned long> wait_for_window(const std::string& title, std::chrono::milliseconds limit);
  WindowFacts facts(unsigned long window);
  // Saves the window's pixels as a PNG; gives the number of distinct colours.
  std::size_t screenshot(unsigned long window, const std::filesystem::path& png);
  // Sends WM_DELETE_WINDOW, as a window manager's close button does.
  void request_close(unsigned long window);
  // Asks for a new inner size, as a user dragging the window's border does.
  void resize(unsigned long window, int width, int height);
  // A primary click at a point of the window (for buttons a test presses).
  void click(unsigned long window, int x, int y);
  // One press and release of the key named as X names it ("Tab", "Return",
  // "space", "Escape"), with Shift held when asked.
  void press_key(unsigned long window, const std::string& key, bool shift = false);
  // `notches` turns of the mouse wheel towards the user at (x, y).
  void scroll_down(unsigned long window, int x, int y, int notches);

 private:
  explicit X11Probe(void* display) : display_(display) {}
  void* display_;
};

}  // namespace dax::test
