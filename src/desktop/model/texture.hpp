// Textures as the model sees them: a handle of the window toolkit, and an
// animated picture with the frame its clock selects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dax::desktop {

struct TextureHandle {
  std::uint64_t id = 0;  // the renderer's texture name
  int width = 0;
  int height = 0;
  friend bool operator==(const TextureHandle&, const TextureHandle&) = default;
};

struct GifAnimation {
  std::vector<TextureHandle> frames;
  std::vector<std::uint64_t> delays_ms;  // one per frame
  std::uint64_t total_ms = 0;            // sum of the delays, saturating
};

// The frame index shown `elapsed_ms` after the animation's clock started;
// none when the rule points past the frames (the caller draws the still).
std::optional<std::size_t> animation_frame_index(const GifAnimation& animation, std::uint64_t elapsed_ms);

// A frame's delay from the decoder's ratio: rounded up, 100 when the
// denominator is 0, then held within 20..1000 ms.
std::uint64_t gif_frame_delay_ms(std::uint32_t numerator, std::uint32_t denominator);

}  // namespace dax::desktop
