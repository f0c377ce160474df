// The payout address's QR pop-up: how long it stays after the pointer left
// the "QR" button, and its picture, made once per address.
#pragma once

#include <optional>
#include <string_view>

#include "core/desktop_app.hpp"
#include "model/texture.hpp"

namespace dax::desktop {

// The pointer rests on the "QR" button: the pop-up shows until a second later.
void keep_payout_qr_visible(DesktopApp& app);
// Whether the pop-up is shown at `now`: its time is set and not past.
bool payout_qr_due(const PayoutQr& qr, TimePoint now);

// The picture of the trimmed payout address, made and registered on first
// use and reused while the address stays; none for a blank address or one
// the encoder refuses (the cache then stays as it was).
std::optional<TextureHandle> payout_qr_image(PayoutQr& qr, TextureHost& textures, std::string_view payout_address);

// The payout text changed: the picture is made again for the new text.
void forget_payout_qr(PayoutQr& qr);

}  // namespace dax::desktop
