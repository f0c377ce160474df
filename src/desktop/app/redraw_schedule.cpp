/*
 * Decides frame pacing and whether a picture is drawn, from arguments alone; no state is kept
 * here, so the caller must carry the returned schedule into its next call.
 */
#include "app/redraw_schedule.hpp"

#include <algorithm>

namespace dax::desktop {

RedrawSchedule after_input(RedrawSchedule schedule) {
  schedule.frames_owed_to_input = kFramesAfterInput;
  return schedule;
}

NextFrame after_frame(RedrawSchedule schedule, std::chrono::milliseconds asked) {
  const std::chrono::milliseconds wanted = std::max(asked, std::chrono::milliseconds(0));
  if (schedule.frames_owed_to_input <= 0) return {RedrawSchedule{0}, wanted};
  --schedule.frames_owed_to_input;
  // The shorter wait wins: 6 frames owed and 100 ms asked give 16 ms and 5 owed.
  return {schedule, std::min(wanted, kFrameAfterInput)};
}

bool picture_needs_drawing(const ShownPicture& shown, std::uint64_t fingerprint, int width, int height,
                           bool contents_asked) {
  return !shown.shown || contents_asked || shown.fingerprint != fingerprint || shown.width != width ||
         shown.height != height;
}

}  // namespace dax::desktop
