/*
 * Walks a GIF's blocks from signature to trailer with one bounds-checked cursor, noting the canvas
 * size, an entry per image and where certain packed bytes lie. A read that would pass the end
 * fails, and that failure is handed up until the scan returns none, so a layout comes back only
 * once the trailer is reached. A control block's delay waits in a variable of the scan until the
 * next image takes it.
 */
#include "app/gif_layout.hpp"

namespace dax::desktop {
namespace {

constexpr unsigned char kImageTag = 0x2C;
constexpr unsigned char kExtensionTag = 0x21;
constexpr unsigned char kTrailerTag = 0x3B;
constexpr unsigned char kGraphicControlLabel = 0xF9;
constexpr unsigned kRestorePrevious = 3;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t offset() const { return at_; }
  // The subtraction cannot wrap: every advance of at_ is checked here first, so at_ never exceeds
  // the size.
  [[nodiscard]] bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }

  std::optional<unsigned> byte() {
    if (!has(1)) return std::nullopt;
    return static_cast<unsigned char>(bytes_[at_++]);
  }
  std::optional<unsigned> u16le() {
    if (!has(2)) return std::nullopt;
    // Low byte first: 0x2C 0x01 gives 0x2C | 0x100 = 300. Without the unsigned char casts a byte
    // of 0x80 or more could sign-extend into the high bits.
    unsigned value = static_cast<unsigned char>(bytes_[at_]) |
                     (static_cast<unsigned>(static_cast<unsigned char>(bytes_[at_ + 1])) << 8);
    at_ += 2;
    return value;
  }
  bool skip(std::size_t n) {
    if (!has(n)) return false;
    at_ += n;
    return true;
  }
  // Data sub-blocks up to and including their zero-length terminator.
  bool skip_sub_blocks() {
    for (;;) {
      auto length = byte();
      if (!length) return false;
      if (*length == 0) return true;
      if (!skip(*length)) return false;
    }
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A colour table of 2^(size bits + 1) RGB entries follows when bit 7 is set.
bool skip_colour_table(Reader& in, unsigned packed) {
  if ((packed & 0x80) == 0) return true;
  // Packed 0x87 has size bits 7: 2 << 7 = 256 entries, 768 bytes. Packed 0x80 gives 2 entries, 6
  // bytes.
  return in.skip(3 * (std::size_t{2} << (packed & 0x07)));
}

bool read_graphic_control(Reader& in, GifLayout& layout, std::uint32_t& pending_delay) {
  auto size = in.byte();
  if (!size || *size != 4) return false;
  // Taken before the read moves the cursor, so it is the offset of the packed byte itself.
  const std::size_t packed_at = in.offset();
  auto packed = in.byte();
  auto delay = in.u16le();
  if (!packed || !delay || !in.skip(1)) return false;
  // Disposal sits in bits 2 to 4: 0x0C >> 2 is 3, a match.
  if (((*packed >> 2) & 0x07) == kRestorePrevious) layout.restore_previous_at.push_back(packed_at);
  pending_delay = *delay;
  return in.skip_sub_blocks();
}

bool read_image(Reader& in, GifLayout& layout, std::uint32_t& pending_delay) {
  if (!in.skip(8)) return false;  // left, top, width, height
  auto packed = in.byte();
  if (!packed || !skip_colour_table(in, *packed)) return false;
  if (!in.skip(1)) return false;  // LZW minimum code size
  if (!in.skip_sub_blocks()) return false;
  // Appended after the image data proved whole, so a cut image adds no frame.
  layout.frames.push_back(GifFrameLayout{pending_delay});
  pending_delay = 0;  // a control block governs only the next image
  return true;
}

}  // namespace

std::optional<GifLayout> scan_gif_layout(std::string_view bytes) {
  if (bytes.size() < 6) return std::nullopt;
  const std::string_view signature = bytes.substr(0, 6);
  if (signature != "GIF87a" && signature != "GIF89a") return std::nullopt;

  Reader in(bytes);
  // Cannot fail after the size check above.
  in.skip(6);
  GifLayout layout;
  auto width = in.u16le();
  auto height = in.u16le();
  auto packed = in.byte();
  if (!width || !height || !packed || !in.skip(2)) return std::nullopt;
  if (*width == 0 || *height == 0) return std::nullopt;
  if (!skip_colour_table(in, *packed)) return std::nullopt;
  layout.width = *width;
  layout.height = *height;

  std::uint32_t pending_delay = 0;  // from the last control block, for the next image
  for (;;) {
    auto tag = in.byte();
    if (!tag) return std::nullopt;  // cut short before the trailer
    // Bytes after the trailer are not looked at, and a file without images still yields a layout,
    // with no frames.
    if (*tag == kTrailerTag) return layout;
    if (*tag == kImageTag) {
      if (!read_image(in, layout, pending_delay)) return std::nullopt;
    } else if (*tag == kExtensionTag) {
      auto label = in.byte();
      if (!label) return std::nullopt;
      bool whole =
          *label == kGraphicControlLabel ? read_graphic_control(in, layout, pending_delay) : in.skip_sub_blocks();
      if (!whole) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace dax::desktop
