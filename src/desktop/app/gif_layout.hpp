// The block structure of a GIF file, read without decoding any pixels: the
// canvas, one entry per frame, and whether every block is whole. The texture
// loader checks a file with it before the pixel decoder sees the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dax::desktop {

struct GifFrameLayout {
  // From the frame's graphic control block, in hundredths of a second; 0
  // when the frame has none.
  std::uint32_t delay_cs = 0;
};

struct GifLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<GifFrameLayout> frames;
  // Offsets of the packed bytes of graphic control blocks whose disposal is
  // "restore to previous".
  std::vector<std::size_t> restore_previous_at;
};

// None unless the bytes start with "GIF87a" or "GIF89a", the canvas is not
// empty, every block and sub-block lies within the bytes, every graphic
// control block has its fixed size, and the trailer is reached.
std::optional<GifLayout> scan_gif_layout(std::string_view bytes);

}  // namespace dax::desktop
