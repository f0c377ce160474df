// What the mining panel's wallet controls do: the payout field, the local
// mining key, the wallet's default address and the deletion of local keys.
// The key buttons' file work runs on a worker; its answer is taken by the
// frame logic (take_local_key_answer).
#pragma once

#include "core/desktop_app.hpp"

namespace dax::desktop {

// The payout field's text changed: mark the preferences, publish the address
// and drop the QR picture, which is made again for the new text.
void payout_address_edited(DesktopApp& app);

// "Create local mining address": with the consent box ticked the process
// consents for the rest of the run; then a worker adds a key labelled
// "gui-miner" at the chain's tip height to the wallet, and its address
// becomes the payout address. Ignored while a key job runs.
void create_local_mining_address(DesktopApp& app);

// "Use wallet default": the snapshot's default address as the payout address.
void use_wallet_default_address(DesktopApp& app);

// "Delete local private key(s)": refused while a mining run exists; else a
// worker rewrites "wallet.json" without keys and without a default key. The
// payout address stays. Ignored while a key job runs.
void delete_local_private_keys(DesktopApp& app);

// The key job's answer, once it came: the payout, the message lines and a
// fresh snapshot, or the failure in the alert line.
void take_local_key_answer(DesktopApp& app);

}  // namespace dax::desktop
