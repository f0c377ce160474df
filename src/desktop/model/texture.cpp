/*
 * Selects an animation's frame by walking its delays through the time elapsed in the current loop,
 * and turns a decoder's delay ratio into bounded milliseconds.
 */
#include "model/texture.hpp"

#include <algorithm>

namespace dax::desktop {

std::optional<std::size_t> animation_frame_index(const GifAnimation& animation, std::uint64_t elapsed_ms) {
  const std::size_t frame_count = animation.frames.size();
  std::size_t index = 0;
  if (frame_count == 1 || animation.total_ms == 0) {
    index = 0;
  } else if (animation.delays_ms.empty()) {
    // With no frames this wraps to the largest value, which the range check below turns into none.
    index = frame_count - 1;
  } else {
    // Delays 100 and 50 at 270 ms: 120 remains, the first delay leaves 20, and 50 > 20 selects
    // frame 1.
    std::uint64_t rest = elapsed_ms % animation.total_ms;
    index = frame_count - 1;  // a walk that finds nothing shows the last frame
    for (std::size_t i = 0; i < animation.delays_ms.size(); ++i) {
      if (animation.delays_ms[i] > rest) {
        index = i;
        break;
      }
      rest -= animation.delays_ms[i];
    }
  }
  if (index >= frame_count) return std::nullopt;
  return index;
}

std::uint64_t gif_frame_delay_ms(std::uint32_t numerator, std::uint32_t denominator) {
  std::uint64_t delay = 100;
  if (denominator != 0) {
    delay = (std::uint64_t{numerator} + denominator - 1) / denominator;
  }
  return std::clamp<std::uint64_t>(delay, 20, 1000);
}

}  // namespace dax::desktop
