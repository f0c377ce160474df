/*
 * Drives and reads windows on an X display for tests, over one Xlib connection that the probe
 * owns. A caller connects, finds a window by its title and hands the returned id to the calls that
 * read its facts or pixels, resize it, ask it to close or send it input. Clicks, wheel turns and
 * keys go out as synthetic events through XSendEvent, and each sending call flushes, since Xlib
 * otherwise holds requests in its buffer. The pauses after pointer and key events give the
 * receiving program time to act on one before the next comes.
 */
#include "support/x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb_image_write.h>

#include <set>
#include <thread>
#include <vector>

namespace dax::test {
namespace {

// The connection is stored as void* so that the header needs no X types; each method casts it back
// through here.
Display* dpy(void* d) { return static_cast<Display*>(d); }

// A window without a title gives nullopt, which equals no string, so find_window passes over it
// even when asked for an empty title.
std::optional<std::string> window_title(Display* d, Window w) {
  XTextProperty prop;
  if (XGetWMName(d, w, &prop) == 0 || prop.value == nullptr) return std::nullopt;
  std::string title(reinterpret_cast<const char*>(prop.value), prop.nitems);
  XFree(prop.value);
  return title;
}

// Searches depth first, a window before its children. XQueryTree lists children from the bottom of
// the stack to the top, so of two siblings with the same title the lower one is found.
std::optional<Window> find_window(Display* d, Window under, const std::string& title) {
  if (window_title(d, under) == title) return under;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, under, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  // Testing `found` in the loop condition ends the search at the first match and still reaches the
  // XFree below, which a return from inside the loop would skip.
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(d, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

// A window that went away between two requests is the test's finding, not
// a reason to end the test process (Xlib's default handler exits).
int ignore_x_error(Display* /*d*/, XErrorEvent* /*e*/) { return 0; }

}  // namespace

std::unique_ptr<X11Probe> X11Probe::connect(const std::string& display) {
  // Xlib keeps one error handler for the whole process, so this one covers other connections too
  // and stays in force after the probe is gone.
  XSetErrorHandler(ignore_x_error);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return nullptr;
  return std::unique_ptr<X11Probe>(new X11Probe(d));
}

X11Probe::~X11Probe() { XCloseDisplay(dpy(display_)); }

std::optional<unsigned long> X11Probe::wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
  Display* d = dpy(display_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The clock is read before each attempt, so a limit of zero gives nullopt without a single
  // search, while a search begun just before the deadline still counts.
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = find_window(d, DefaultRootWindow(d), title)) return *w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

WindowFacts X11Probe::facts(unsigned long window) {
  Display* d = dpy(display_);
  WindowFacts out;
  out.title = window_title(d, window).value_or("");
  XWindowAttributes attrs;
  XGetWindowAttributes(d, window, &attrs);
  out.width = attrs.width;
  out.height = attrs.height;
  // Zeroed first, so that a window without size hints fails the PMinSize test and keeps the
  // minimum of 0 x 0 from WindowFacts.
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(d, window, &hints, &supplied);
  if ((hints.flags & PMinSize) != 0) {
    out.min_width = hints.min_width;
    out.min_height = hints.min_height;
  }
  return out;
}

// A result of 0 means that no image could be read and no file was written. A window of one flat
// colour gives 1, so a higher count shows that something was drawn.
std::size_t X11Probe::screenshot(unsigned long window, const std::filesystem::path& png) {
  Display* d = dpy(display_);
  XWindowAttributes attrs;
  XGetWindowAttributes(d, window, &attrs);
  XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::vector<unsigned char> rgb;
  rgb.reserve(static_cast<std::size_t>(attrs.width) * static_cast<std::size_t>(attrs.height) * 3);
  std::set<unsigned long> colours;
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      colours.insert(p);
      // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: pixel 0x336699
      // becomes 51, 102, 153. The colour count uses the whole pixel value instead.
      rgb.push_back(static_cast<unsigned char>((p >> 16) & 0xFF));
      rgb.push_back(static_cast<unsigned char>((p >> 8) & 0xFF));
      rgb.push_back(static_cast<unsigned char>(p & 0xFF));
    }
  }
  XDestroyImage(image);
  std::filesystem::create_directories(png.parent_path());
  stbi_write_png(png.c_str(), attrs.width, attrs.height, 3, rgb.data(), attrs.width * 3);
  return colours.size();
}

void X11Probe::request_close(unsigned long window) {
  Display* d = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, whatever
  // events it has selected.
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

void X11Probe::resize(unsigned long window, int width, int height) {
  Display* d = dpy(display_);
  XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(d);
}

namespace {

// One press and release of `button` at (x, y) of `window`, with a pause of
// `between` after the press and of `after` after the release, for the
// program to take each in.
void press_and_release(Display* d, unsigned long window, int x, int y, unsigned int button, unsigned int held_mask,
                       std::chrono::milliseconds between, std::chrono::milliseconds after) {
  for (const int type : {ButtonPress, ButtonRelease}) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(d);
    event.xbutton.subwindow = None;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.same_screen = True;
    event.xbutton.button = button;
    // X reports the buttons held just before an event, so a press carries none and a release
    // carries the button that is going up.
    event.xbutton.state = type == ButtonRelease ? held_mask : 0;
    XSendEvent(d, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    XFlush(d);
    std::this_thread::sleep_for(type == ButtonPress ? between : after);
  }
}

// Button events sent by XSendEvent only name a position and leave the pointer where it was, so it
// is moved for real first.
void point_at(Display* d, unsigned long window, int x, int y) {
  XWarpPointer(d, None, window, 0, 0, 0, 0, x, y);
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace

// The core X protocol reports a wheel notch towards the user as a press and release of button 5.
void X11Probe::scroll_down(unsigned long window, int x, int y, int notches) {
  Display* d = dpy(display_);
  point_at(d, window, x, y);
  for (int i = 0; i < notches; ++i)
    press_and_release(d, window, x, y, Button5, 0, std::chrono::milliseconds(0), std::chrono::milliseconds(40));
}

void X11Probe::press_key(unsigned long window, const std::string& key, bool shift) {
  Display* d = dpy(display_);
  const KeySym sym = XStringToKeysym(key.c_str());
  const auto code = static_cast<unsigned int>(XKeysymToKeycode(d, sym));
  for (const int type : {KeyPress, KeyRelease}) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(d);
    event.xkey.subwindow = None;
    event.xkey.same_screen = True;
    event.xkey.keycode = code;
    // Shift exists only as this bit in the event; no press of the Shift key itself is sent.
    event.xkey.state = shift ? ShiftMask : 0;
    XSendEvent(d, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    XFlush(d);
    // Apart, so that the release is not taken for a key repeat.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

void X11Probe::click(unsigned long window, int x, int y) {
  Display* d = dpy(display_);
  point_at(d, window, x, y);
  press_and_release(d, window, x, y, Button1, Button1Mask, std::chrono::milliseconds(150),
                    std::chrono::milliseconds(150));
}

}  // namespace dax::test
