// When the window draws its next frame. The loop sleeps until an event
// (input, or a worker that ended and left its message) or until the wait
// given here runs out, and draws a frame whenever it wakes. The frame itself
// says how soon it wants the next one: the frame logic asks for the busy or
// the idle pace, a view with a spinner for a quicker one.
#pragma once

#include <chrono>
#include <cstdint>

namespace dax::desktop {

// Input makes the toolkit lay out again over a few frames (hovered widgets,
// windows that appear, a text cursor); they follow at this pace.
inline constexpr int kFramesAfterInput = 6;
inline constexpr std::chrono::milliseconds kFrameAfterInput{16};

struct RedrawSchedule {
  int frames_owed_to_input = 0;
};

// Input arrived: the next frames come quickly.
RedrawSchedule after_input(RedrawSchedule schedule);

struct NextFrame {
  RedrawSchedule schedule;
  std::chrono::milliseconds wait;  // at most this long until the next frame
};

// A frame was drawn that asked for the next one after `asked`.
NextFrame after_frame(RedrawSchedule schedule, std::chrono::milliseconds asked);

// What the window last put on screen. The renderer's work is most of what an
// idle window costs, and a frame laid out again often shows just what is
// there already (nothing moved since): such a frame is not drawn.
struct ShownPicture {
  bool shown = false;
  std::uint64_t fingerprint = 0;  // of the draw lists and the clear colour
  int width = 0;
  int height = 0;
};

// Whether the frame just laid out must be drawn: nothing is shown yet, it
// differs from what is, the framebuffer's size changed, or the window system
// asked for the window's contents again (it was uncovered, say).
bool picture_needs_drawing(const ShownPicture& shown, std::uint64_t fingerprint, int width, int height,
                           bool contents_asked);

}  // namespace dax::desktop
