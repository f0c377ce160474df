// The window thread's steps over the wallet snapshot: building one in the
// frame, starting the sync worker, and applying what a worker sent.
#pragma once

#include "core/desktop_app.hpp"
#include "model/wallet_snapshot.hpp"

namespace dax::desktop {

// A snapshot at once, built on a worker: starts the refresh worker, or, while
// one runs, another right after it. The window keeps drawing the last
// snapshot until it lands (`flags.snapshot_wanted` until then).
void request_wallet_snapshot(DesktopApp& app);

// Starts the refresh worker (none may run). Unless `force`, the worker
// builds nothing (and sends nothing) while nothing the last build read changed.
void start_snapshot_refresh(DesktopApp& app, bool force = false);

// The refresh worker's message (none: it ended without one): applied, or
// its failure in the alert line; then the follow-up build a request asked for.
void take_refresh_result(DesktopApp& app, SnapshotResult* result);

// Whether `result` is a snapshot whose activity is still loading: the worker
// that sent it goes on to send the whole one.
bool is_early_snapshot(const SnapshotResult& result);

// Starts a wallet sync worker unless one runs; an automatic one (manual
// false) only when switched on and its interval has passed.
void start_wallet_sync(DesktopApp& app, bool manual);

// Replaces the snapshot and follows up a pending mined block.
void apply_wallet_snapshot(DesktopApp& app, WalletSnapshot snapshot);

}  // namespace dax::desktop
