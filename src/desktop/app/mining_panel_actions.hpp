// What the mining controls panel's controls do, apart from their drawing:
// the payout field and its QR picture, the local mining key, the wallet's
// default address, the deletion of local keys and the CPU plan line. Window
// thread only; the key and wallet work reads and writes files before the
// frame ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/desktop_app.hpp"
#include "model/texture.hpp"

namespace dax::desktop {

inline constexpr const char* kLocalKeyLabel = "gui-miner";

// The payout field's text changed: mark the preferences, publish the address
// and drop the QR picture, which is made again for the new text.
void payout_address_edited(DesktopApp& app);

// The pointer rests on the "QR" button: the pop-up shows until a second later.
void keep_payout_qr_visible(DesktopApp& app);
// Whether the pop-up is shown this frame: its time is set and not past.
bool payout_qr_due(const DesktopApp& app);
bool payout_qr_due(const PayoutQr& qr, TimePoint now);

// The picture of the trimmed payout address, made and registered on first
// use and reused while the address stays; none for a blank address or one
// the encoder refuses (the cache then stays as it was).
std::optional<TextureHandle> payout_qr_image(DesktopApp& app);
std::optional<TextureHandle> payout_qr_image(PayoutQr& qr, TextureHost& textures, std::string_view payout_address);

// "Create local mining address": with the consent box ticked the process
// consents for the rest of the run; then a key labelled "gui-miner" at the
// chain's tip height joins the wallet and becomes the payout address.
void create_local_mining_address(DesktopApp& app);

// "Use wallet default": the snapshot's default address as the payout address.
void use_wallet_default_address(DesktopApp& app);

// "Delete local private key(s)": refused while a mining run exists; else
// "wallet.json" is rewritten without keys and without a default key. The
// payout address stays.
void delete_local_private_keys(DesktopApp& app);

// "Plan: {}/{} worker(s), {}% duty" for the processor count (0 read as 1).
std::string cpu_plan_text(unsigned processors, std::uint8_t cpu_percent);

}  // namespace dax::desktop
