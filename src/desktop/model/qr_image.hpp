// A text as a QR code picture: the symbol at five pixels a module inside a
// white margin of four modules, as RGBA rows for a texture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dax::desktop {

inline constexpr int kQrModulePixels = 5;
inline constexpr int kQrMarginPixels = 20;

struct QrImage {
  int side = 0;                     // pixels; the image is square
  std::vector<unsigned char> rgba;  // side * side * 4 bytes, unpremultiplied
};

// The dark modules of a square symbol, row by row, as an image: white
// everywhere, each dark module an opaque black block.
QrImage render_qr_modules(int modules_per_side, const std::vector<bool>& dark);

// Error correction M, the smallest version that holds the text, the
// encoder's own segment modes. None when the text cannot be encoded (too
// long, or holding a NUL, which the encoder would cut the text at).
std::optional<QrImage> encode_qr_image(std::string_view text);

// "qr-address-{}" with the decimal 64-bit FNV-1a hash of the text's bytes.
std::string qr_texture_name(std::string_view text);
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace dax::desktop
