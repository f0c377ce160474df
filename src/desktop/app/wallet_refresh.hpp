// The window thread's steps over the wallet snapshot: building one in the
// frame, starting the sync worker, and applying what a worker sent.
#pragma once

#include "core/desktop_app.hpp"
#include "model/wallet_snapshot.hpp"

namespace dax::desktop {

// Builds and applies a snapshot on the window thread; a failure sets `messages.alert`.
void refresh_wallet_snapshot_now(DesktopApp& app);

// Starts a wallet sync worker unless one runs; an automatic one (manual
// false) only when switched on and its interval has passed.
void start_wallet_sync(DesktopApp& app, bool manual);

// Replaces the snapshot and follows up a pending mined block.
void apply_wallet_snapshot(DesktopApp& app, WalletSnapshot snapshot);

}  // namespace dax::desktop
