// The window's pace: how long it may sleep after a frame, by what the frame
// asked for and by recent input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/redraw_schedule.hpp"

namespace dax::desktop {
namespace {

using std::chrono::milliseconds;

// Checks the window's pacing by value, with no window and no clock. after_frame takes a schedule
// and the wait a frame asked for, and returns the wait to use together with the schedule for the
// next call; after_input returns a schedule that owes quick frames. State lives in the schedule
// alone, so a test must carry each returned one into the next call. picture_needs_drawing is a
// separate decision, made from the shown picture and the new frame's values.
struct PaceCase {
  std::string what;
  int owed;  // frames still owed to input before this frame
  milliseconds asked;
  milliseconds wait;
  int owed_after;
};

TEST(RedrawSchedule, WaitFollowsTheFrameAndRecentInput) {
  // While frames are owed the asked wait is cut to kFrameAfterInput, and a negative wait becomes
  // zero. Owed 3 and asked 5 ms gives 5 ms and leaves 2 owed.
  const std::vector<PaceCase> cases{
      {"idle window", 0, milliseconds(750), milliseconds(750), 0},
      {"busy window (mining, updates)", 0, milliseconds(120), milliseconds(120), 0},
      {"spinner", 0, milliseconds(50), milliseconds(50), 0},
      {"input: the toolkit settles quickly", kFramesAfterInput, milliseconds(750), kFrameAfterInput,
       kFramesAfterInput - 1},
      {"last frame owed to input", 1, milliseconds(750), kFrameAfterInput, 0},
      {"input never slows a quicker request", 3, milliseconds(5), milliseconds(5), 2},
      {"a request in the past draws at once", 0, milliseconds(-20), milliseconds(0), 0},
      {"a count below zero is no debt", -4, milliseconds(750), milliseconds(750), 0},
  };
  for (const PaceCase& c : cases) {
    const NextFrame next = after_frame(RedrawSchedule{c.owed}, c.asked);
    EXPECT_EQ(next.wait, c.wait) << c.what;
    EXPECT_EQ(next.schedule.frames_owed_to_input, c.owed_after) << c.what;
  }
}

TEST(RedrawSchedule, InputOwesQuickFramesThenTheWindowIdlesAgain) {
  RedrawSchedule s = after_input(after_input(RedrawSchedule{}));  // a second event does not add up
  std::vector<milliseconds> waits;
  // Two turns more than the debt, so the return to 750 ms is seen too.
  for (int i = 0; i < kFramesAfterInput + 2; ++i) {
    const NextFrame next = after_frame(s, milliseconds(750));
    waits.push_back(next.wait);
    s = next.schedule;
  }
  std::vector<milliseconds> expected(kFramesAfterInput, kFrameAfterInput);
  expected.insert(expected.end(), 2, milliseconds(750));
  EXPECT_EQ(waits, expected);
  // Input in the middle of the quick frames starts them over.
  s = after_frame(after_frame(after_input(s), milliseconds(750)).schedule, milliseconds(750)).schedule;
  // The two frames above used up part of the debt; input sets it back to full instead of adding to
  // what is left.
  s = after_input(s);
  EXPECT_EQ(s.frames_owed_to_input, kFramesAfterInput);
}

TEST(RedrawSchedule, OnlyAFrameThatChangesThePictureIsDrawn) {
  // Apart from the first-frame row, each row that must draw differs from this picture in one
  // thing, so a failure points to one cause.
  const ShownPicture shown{true, 42, 1220, 820};
  struct Case {
    std::string what;
    ShownPicture shown;
    std::uint64_t fingerprint;
    int width;
    int height;
    bool contents_asked;
    bool drawn;
  };
  const std::vector<Case> cases{
      {"nothing moved", shown, 42, 1220, 820, false, false},
      {"the first frame", ShownPicture{}, 0, 1220, 820, false, true},
      {"something moved", shown, 43, 1220, 820, false, true},
      {"wider", shown, 42, 1300, 820, false, true},
      {"taller", shown, 42, 1220, 900, false, true},
      {"the window system lost the pixels", shown, 42, 1220, 820, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture_needs_drawing(c.shown, c.fingerprint, c.width, c.height, c.contents_asked), c.drawn) << c.what;
  }
}

}  // namespace
}  // namespace dax::desktop
