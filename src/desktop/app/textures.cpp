#include "app/textures.hpp"

#include <stb_image.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/gif_layout.hpp"
#include "core/paths.hpp"
#include "platform/files.hpp"
#include "util/integer.hpp"

namespace dax::desktop {
namespace {

// A hostile picture must not exhaust memory or the renderer: larger sides,
// more frames or more decoded bytes than this give no picture.
constexpr int kMaxSide = 4096;
constexpr std::size_t kMaxFrames = 1024;
constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{256} << 20;
constexpr std::uintmax_t kMaxGifFileBytes = std::uintmax_t{64} << 20;

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

const stbi_uc* as_stb(const std::string& bytes) { return reinterpret_cast<const stbi_uc*>(bytes.data()); }

bool fits_stb(const std::string& bytes) { return !bytes.empty() && bytes.size() <= static_cast<std::size_t>(INT_MAX); }

// The pixel decoder mishandles "restore to previous" from the third frame on
// (it reads outside its own buffer); restoring to the background instead is
// safe and looks nearly the same.
void replace_restore_previous(std::string& bytes, const GifLayout& layout) {
  constexpr unsigned char kDisposalBits = 0x1C;
  constexpr unsigned char kRestoreBackground = 2 << 2;
  for (std::size_t at : layout.restore_previous_at) {
    auto packed = static_cast<unsigned char>(bytes[at]);
    bytes[at] = static_cast<char>((packed & ~kDisposalBits) | kRestoreBackground);
  }
}

bool gif_within_limits(const GifLayout& layout) {
  constexpr auto kSide = static_cast<std::uint32_t>(kMaxSide);
  if (layout.width > kSide || layout.height > kSide) return false;
  if (layout.frames.size() > kMaxFrames) return false;
  const std::uint64_t frame_bytes = std::uint64_t{layout.width} * layout.height * 4;
  return frame_bytes * layout.frames.size() <= kMaxDecodedBytes;
}

}  // namespace

std::optional<TextureHandle> load_png_texture(TextureHost& textures, const ProcessHost& process, std::string_view path,
                                              const std::string& name) {
  auto bytes = read_asset_bytes(process, path);
  if (!bytes || !fits_stb(*bytes)) return std::nullopt;
  const int length = static_cast<int>(bytes->size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(as_stb(*bytes), length, &width, &height, &channels) == 0) return std::nullopt;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  StbPixels pixels(stbi_load_from_memory(as_stb(*bytes), length, &width, &height, &channels, 4));
  if (!pixels) return std::nullopt;
  return textures.register_rgba(name, width, height, pixels.get(), TextureFilter::Linear);
}

std::optional<GifAnimation> load_gif_frames(TextureHost& textures, const ProcessHost& process, std::string_view path,
                                            const std::string& base_name) {
  const std::string located = locate_app_file(process, path);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(located, error);
  if (error || size > kMaxGifFileBytes) return std::nullopt;
  auto bytes = platform::read_file(located);
  if (!bytes.ok() || !fits_stb(bytes.value())) return std::nullopt;
  std::string& data = bytes.value();

  // The pixel decoder ends an animation quietly at its first broken frame, so
  // the block structure is checked first and the frame counts compared after.
  auto layout = scan_gif_layout(data);
  if (!layout || layout->frames.empty() || !gif_within_limits(*layout)) return std::nullopt;
  replace_restore_previous(data, *layout);

  int width = 0;
  int height = 0;
  int frame_count = 0;
  int channels = 0;
  StbPixels pixels(stbi_load_gif_from_memory(as_stb(data), static_cast<int>(data.size()), nullptr, &width, &height,
                                             &frame_count, &channels, 4));
  if (!pixels || frame_count < 0 || static_cast<std::size_t>(frame_count) != layout->frames.size() ||
      width != static_cast<int>(layout->width) || height != static_cast<int>(layout->height)) {
    return std::nullopt;
  }

  const std::size_t frame_bytes = std::size_t{layout->width} * layout->height * 4;
  GifAnimation animation;
  for (std::size_t i = 0; i < layout->frames.size(); ++i) {
    // The file stores hundredths of a second; as milliseconds that is an
    // exact ratio over 1. The delay comes from the frame's own control block
    // (the pixel decoder carries a delay over to frames that have none).
    const std::uint32_t delay_ms_numerator = layout->frames[i].delay_cs * 10;
    const std::uint64_t delay = gif_frame_delay_ms(delay_ms_numerator, 1);
    auto texture = textures.register_rgba(fmt::format("{}-{}", base_name, i), width, height,
                                          pixels.get() + i * frame_bytes, TextureFilter::Linear);
    if (!texture) return std::nullopt;
    animation.frames.push_back(*texture);
    animation.delays_ms.push_back(delay);
    animation.total_ms = add_saturating(animation.total_ms, delay);
  }
  return animation;
}

}  // namespace dax::desktop
