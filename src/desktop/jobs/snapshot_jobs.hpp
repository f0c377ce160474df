// The refresh and sync workers' bodies, each building one wallet snapshot,
// and the status of one transaction (the window thread's steps over them are
// app/wallet_refresh.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/desktop_app.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "model/transactions.hpp"
#include "p2p/exchange/exchange_stop.hpp"
#include "p2p/exchange/survey.hpp"
#include "platform/file_stamp.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// A file a snapshot build reads, with its status taken before the build read
// it (none: it was missing).
struct StampedInput {
  std::string path;
  std::optional<platform::FileStatus> status;
  platform::FileStamp stamp;
};

// Everything a snapshot build reads: the configuration path and payout as
// given, and the configuration file with the chain, wallet and peer files it
// names.
struct SnapshotInputs {
  std::string config_path;
  std::string payout_address;
  std::vector<StampedInput> files;
};

// The inputs taken now; `file_clock_ns` read before the first status.
SnapshotInputs stamp_snapshot_inputs(const ProcessHost& process, std::string_view config_path,
                                     std::string_view payout_address, std::int64_t file_clock_ns);

// Whether `now` shows inputs that still hold what `built` recorded.
bool inputs_unchanged(const SnapshotInputs& built, const SnapshotInputs& now);

// A rebuild whose inputs are unchanged is still made after this long: the
// peer rows' ages, the live flags and the probes move with time alone.
inline constexpr std::uint32_t kUnchangedSnapshotMaxAgeSecs = 30;

// Shared by the window and the refresh workers: the inputs of the last
// snapshot the refresh built, so an idle refresh rebuilds nothing.
struct RefreshInputs {
  std::mutex lock;
  std::optional<SnapshotInputs> last;
  std::uint32_t built_unix = 0;
  // The survey answers the last build had seen: the first answer after a
  // build without one is worth a build of its own.
  std::uint64_t survey_answers = 0;
  // Surveyed by each refresh job after it sent its snapshot.
  std::shared_ptr<LatestSurvey> latest = std::make_shared<LatestSurvey>();
  // Tests replace these.
  std::function<std::int64_t()> file_clock = [] { return platform::file_clock_ns(); };
  SnapshotSources sources = surveyed_behind_sources(latest);
  LatestSurvey::Survey survey = [](const NodeConfig& config) { return p2p::survey_peers(config); };
};

// The refresh worker's body: one snapshot build, one message. `wall` dates
// the mempool's entries.
void run_snapshot_refresh_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                              std::string payout_address, const Clock& wall = system_clock());

// The same, skipping the build (and sending nothing) unless `force` or an
// input changed since the build `memo` recorded, that build is
// kUnchangedSnapshotMaxAgeSecs old, or it was made before the first survey
// answered; a build made is recorded in `memo`. A snapshot whose activity is
// still loading (see SnapshotSources) is sent first, then the whole one.
// After the last message, the survey its build asked for runs (see
// LatestSurvey).
void run_snapshot_refresh_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                              std::string payout_address, const Clock& wall, RefreshInputs& memo, bool force);

// The sync worker's body: a synchronisation with peers when the
// peer-to-peer section is on (its outcome ignored), then one snapshot build,
// one message. A `stop` asked ends the synchronisation soon, and then no
// snapshot is built.
void run_wallet_sync_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                         std::string payout_address, const Clock& wall = system_clock(),
                         std::shared_ptr<p2p::ExchangeStop> stop = nullptr);

// The confirmations of a block at `height` under the tip `tip` (at least one).
std::uint32_t confirmations_of(std::uint32_t tip, std::uint32_t height);

// Where a transaction stands in the stored chain state. The txid is compared
// as given (lower-case hex).
Result<TxStatus> lookup_transaction_status(const ProcessHost& process, const std::string& config_path,
                                           const std::string& txid);

}  // namespace dax::desktop
