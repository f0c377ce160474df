/*
 * Turns a text into a square RGBA picture of its QR symbol, and a text into a name for its
 * texture. encode_qr_image has libqrencode build the symbol, reduces each module byte to dark or
 * light and passes the result to render_qr_modules, which paints it. Nothing is kept between
 * calls.
 */
#include "model/qr_image.hpp"

#include <memory>

#include <qrencode.h>

namespace dax::desktop {

namespace {

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QrImage render_qr_modules(int modules_per_side, const std::vector<bool>& dark) {
  QrImage image;
  // A symbol of 21 modules gives 5 * 21 + 2 * 20 = 145 pixels a side.
  image.side = kQrModulePixels * modules_per_side + 2 * kQrMarginPixels;
  const auto side = static_cast<std::size_t>(image.side);
  // Opaque white everywhere first, so margin and light modules need no painting.
  image.rgba.assign(side * side * 4, 255);
  for (int row = 0; row < modules_per_side; ++row) {
    for (int column = 0; column < modules_per_side; ++column) {
      const auto index = static_cast<std::size_t>(row * modules_per_side + column);
      // Modules past the end of a short vector stay white.
      if (index >= dark.size() || !dark[index]) continue;
      const int left = kQrMarginPixels + kQrModulePixels * column;
      const int top = kQrMarginPixels + kQrModulePixels * row;
      for (int y = top; y < top + kQrModulePixels; ++y) {
        for (int x = left; x < left + kQrModulePixels; ++x) {
          unsigned char* pixel = &image.rgba[(static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)) * 4];
          pixel[0] = pixel[1] = pixel[2] = 0;
          pixel[3] = 255;
        }
      }
    }
  }
  return image;
}

std::optional<QrImage> encode_qr_image(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The C call needs a terminating NUL, which a string_view does not promise.
  const std::string owned(text);
  // Version 0 asks for the smallest that fits; QR_MODE_8 is only the hint for
  // characters outside the numeric and alphanumeric sets.
  const std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code || code->width <= 0) return std::nullopt;
  const int width = code->width;
  std::vector<bool> dark(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
  // Only the lowest bit of a module's byte says whether it is dark.
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = (code->data[i] & 1U) != 0;
  return render_qr_modules(width, dark);
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast, a negative char would sign-extend into the upper hash bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string qr_texture_name(std::string_view text) { return "qr-address-" + std::to_string(fnv1a_64(text)); }

}  // namespace dax::desktop
