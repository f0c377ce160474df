// When the window draws its next frame. The loop sleeps until an event
// (input, or a worker that ended and left its message) or until the wait
// given here runs out, and draws a frame whenever it wakes. The frame itself
// says how soon it wants the next one: the frame logic asks for the busy or
// the idle pace, a view with a spinner for a quicker one.
#pragma once

#include <chrono>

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

}  // namespace dax::desktop
