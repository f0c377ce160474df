// A small GIF encoder for tests: a four-colour palette (0 black, 1 red,
// 2 green, 3 blue), frames with an optional control block, and an LZW stream
// that resets its dictionary every two pixels so every code is three bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dax::test {

struct GifFrame {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<unsigned char> indices;     // width * height palette indices
  std::optional<std::uint16_t> delay_cs;  // a control block when set
  unsigned disposal = 0;
  bool broken_raster = false;  // a code the dictionary cannot hold yet
};

inline GifFrame solid_frame(std::uint16_t width, std::uint16_t height, unsigned char colour,
                            std::optional<std::uint16_t> delay_cs = 10, unsigned disposal = 0) {
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.indices.assign(std::size_t{width} * height, colour);
  frame.delay_cs = delay_cs;
  frame.disposal = disposal;
  return frame;
}

namespace gif_detail {

inline void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline std::string lzw_three_bit(const GifFrame& frame) {
  constexpr unsigned kClear = 4;
  constexpr unsigned kEnd = 5;
  std::vector<unsigned> codes;
  if (frame.broken_raster) {
    codes = {kClear, 7};
  } else {
    for (std::size_t i = 0; i < frame.indices.size(); ++i) {
      if (i % 2 == 0) codes.push_back(kClear);
      codes.push_back(frame.indices[i]);
    }
  }
  codes.push_back(kEnd);
  std::string packed;
  unsigned bits = 0;
  unsigned count = 0;
  for (unsigned code : codes) {
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      packed.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) packed.push_back(static_cast<char>(bits & 0xFF));
  return packed;
}

}  // namespace gif_detail

inline std::string gif_file(std::uint16_t width, std::uint16_t height, const std::vector<GifFrame>& frames,
                            std::string_view signature = "GIF89a") {
  using gif_detail::put16;
  std::string out(signature);
  put16(out, width);
  put16(out, height);
  out.push_back(static_cast<char>(0x91));  // global table of 4 colours
  out.push_back(0);                        // background index
  out.push_back(0);                        // aspect
  const unsigned char palette[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  out.append(reinterpret_cast<const char*>(palette), sizeof palette);
  for (const GifFrame& frame : frames) {
    if (frame.delay_cs) {
      out += "\x21\xF9\x04";
      out.push_back(static_cast<char>((frame.disposal & 0x07) << 2));
      put16(out, *frame.delay_cs);
      out.push_back(0);  // transparent index (unused)
      out.push_back(0);
    }
    out.push_back(0x2C);
    put16(out, frame.left);
    put16(out, frame.top);
    put16(out, frame.width);
    put16(out, frame.height);
    out.push_back(0);  // no local table, not interlaced
    out.push_back(2);  // LZW minimum code size
    const std::string raster = gif_detail::lzw_three_bit(frame);
    for (std::size_t at = 0; at < raster.size(); at += 255) {
      const std::string_view block = std::string_view(raster).substr(at, 255);
      out.push_back(static_cast<char>(block.size()));
      out.append(block);
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

}  // namespace dax::test
