/*
 * Keeps the pop-up's deadline and a one-entry picture cache, both in PayoutQr. Hovering moves the
 * deadline on, payout_qr_due compares it with the clock, and payout_qr_image reuses its texture
 * until the trimmed address differs or forget_payout_qr empties the cache.
 */
#include "app/payout_qr.hpp"

#include <chrono>
#include <string>

#include "model/qr_image.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {
constexpr std::chrono::seconds kQrLinger{1};
}  // namespace

void keep_payout_qr_visible(DesktopApp& app) {
  app.images.payout_qr.visible_until = app.platform.clock.now() + kQrLinger;
}

bool payout_qr_due(const PayoutQr& qr, TimePoint now) { return qr.visible_until && now <= *qr.visible_until; }

std::optional<TextureHandle> payout_qr_image(PayoutQr& qr, TextureHost& textures, std::string_view payout_address) {
  const std::string_view address = trim_unicode(payout_address);
  if (address.empty()) return std::nullopt;
  if (qr.texture && address == qr.address) return qr.texture;
  const std::optional<QrImage> image = encode_qr_image(address);
  if (!image) return std::nullopt;
  std::optional<TextureHandle> texture = textures.register_rgba(qr_texture_name(address), image->side, image->side,
                                                                image->rgba.data(), TextureFilter::Nearest);
  if (!texture) return std::nullopt;
  // Set after encoding and registration have both succeeded, so the texture and the address it was
  // made for change together.
  qr.texture = texture;
  qr.address = std::string(address);
  return texture;
}

void forget_payout_qr(PayoutQr& qr) {
  qr.address.clear();
  qr.texture.reset();
}

}  // namespace dax::desktop
