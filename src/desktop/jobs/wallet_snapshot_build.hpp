// One wallet snapshot, built from the node configuration, "chain.json",
// "wallet.json" and a peer survey. It only reads (the library's loaders may
// create first-time files) and may run on any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/node_config.hpp"
#include "core/platform.hpp"
#include "jobs/chain_view.hpp"
#include "jobs/latest_survey.hpp"
#include "model/wallet_snapshot.hpp"
#include "p2p/exchange/survey.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// How a build learns of the network; the library's survey by default.
using PeerSurvey = std::function<Result<p2p::PeerSnapshot>(const NodeConfig&)>;

struct SnapshotSources {
  PeerSurvey survey;
  ChainViewMemo* memo = nullptr;  // none: the chain view is made afresh
  // A chain of at least this many blocks whose view the memo does not hold
  // gets a snapshot without its activity (marked as loading), which takes a
  // fraction of the time; none: the whole snapshot always.
  std::optional<std::size_t> names_first_from_blocks = std::nullopt;
};

// Below this many blocks a whole view is made in a few frames' time.
inline constexpr std::size_t kNamesFirstFromBlocks = 10'000;

// The library's survey and the process's memo.
SnapshotSources default_snapshot_sources();
// The last answer of `latest` in place of a survey (the snapshot's peers are
// marked as loading before its first), the process's memo, and names first
// from kNamesFirstFromBlocks.
SnapshotSources surveyed_behind_sources(std::shared_ptr<LatestSurvey> latest);

// `payout_address` is the preference as typed: blank, foreign or invalid
// ones add no script. `wall` gives the time of mempool entries. Fails with
// the configuration, chain or wallet loader's error, or "amount exceeds
// MAX_MONEY" for a balance or next reward above the cap.
Result<WalletSnapshot> build_wallet_snapshot(const ProcessHost& process, const Clock& wall,
                                             std::string_view config_path, std::string_view payout_address);
Result<WalletSnapshot> build_wallet_snapshot(const ProcessHost& process, const Clock& wall,
                                             std::string_view config_path, std::string_view payout_address,
                                             const SnapshotSources& sources);

// The configured minimum relay fee as DAX text; none when the configuration
// does not load or the fee is above the cap.
std::optional<std::string> default_fee_text(const ProcessHost& process, std::string_view config_path);

}  // namespace dax::desktop
