/*
 * Builds wallet snapshots on worker threads and sends them to the window through a channel,
 * skipping the build when the last one's input files are unchanged. A refresh copies the shared
 * memo under its lock, stamps the input files, compares them with the recorded stamps, builds with
 * the lock released and updates the memo before its last send. Stamps come before the build's
 * reads, so a file changed during a build is later compared against its older state. A sync
 * exchanges with peers first and then builds once, while the status lookup reads the stored chain
 * and builds nothing.
 */
#include "jobs/snapshot_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "core/paths.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "p2p/exchange/sync.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

constexpr unsigned kSyncPasses = 4;
constexpr std::uint32_t kSyncPauseMs = 250;

// Both outcomes fit the one message type: a failed build becomes its error text with causes, so
// the receiver hears of it instead of waiting.
SnapshotResult snapshot_message(Result<WalletSnapshot> built) {
  if (!built.ok()) return built.error().chain();
  return std::move(built).value();
}

// A status that cannot be read leaves `status` empty instead of failing, which makes absence a
// recorded state: the file appearing later counts as a change.
StampedInput stamped(std::string path, std::int64_t clock_ns) {
  StampedInput out;
  out.path = std::move(path);
  if (auto status = platform::file_status(out.path); status.ok()) {
    out.status = status.value();
    out.stamp = platform::FileStamp(*out.status, clock_ns);
  }
  return out;
}

}  // namespace

// The list keeps a fixed order because inputs_unchanged pairs files by position. A configuration
// that loads gives seven entries and one that does not gives one, so a configuration that starts
// or stops loading already shows as a different size.
SnapshotInputs stamp_snapshot_inputs(const ProcessHost& process, std::string_view config_path,
                                     std::string_view payout_address, std::int64_t file_clock_ns) {
  SnapshotInputs out;
  out.config_path = std::string(config_path);
  out.payout_address = std::string(payout_address);
  out.files.push_back(stamped(locate_app_file(process, config_path), file_clock_ns));
  // A configuration that does not load names no other file; the build fails on it.
  auto config = load_app_config(process, config_path);
  if (!config.ok()) return out;
  const NodeConfig& c = config.value();
  for (std::string path :
       {chain_file_path(c), wallet_file_path(c), p2p::peer_book_path(c), p2p::peer_registry_path(c.node.data_dir),
        data_file_path(c.node.data_dir, p2p::kNodeIdFile), data_file_path(c.node.data_dir, p2p::kNodeIdentityFile)})
    out.files.push_back(stamped(std::move(path), file_clock_ns));
  return out;
}

bool inputs_unchanged(const SnapshotInputs& built, const SnapshotInputs& now) {
  if (built.config_path != now.config_path || built.payout_address != now.payout_address) return false;
  if (built.files.size() != now.files.size()) return false;
  for (std::size_t i = 0; i < built.files.size(); ++i) {
    const StampedInput& was = built.files[i];
    const StampedInput& is = now.files[i];
    // A file missing both times passes as unchanged; one that appeared or vanished does not. The
    // stamp is consulted only when both statuses exist, which this test has settled for the next
    // line.
    if (was.path != is.path || was.status.has_value() != is.status.has_value()) return false;
    if (was.status && !was.stamp.vouches_for(*is.status)) return false;
  }
  return true;
}

// The block at the tip counts as one confirmation: tip 10 and height 8 give 3. A height above the
// tip also gives 1 instead of wrapping. The sum is made in 64 bits because tip 4294967295 with
// height 0 would otherwise wrap to 0; it is capped at the 32-bit maximum.
std::uint32_t confirmations_of(std::uint32_t tip, std::uint32_t height) {
  const std::uint64_t count = static_cast<std::uint64_t>(tip >= height ? tip - height : 0) + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

void run_snapshot_refresh_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                              std::string payout_address, const Clock& wall) {
  (void)tx.send(snapshot_message(build_wallet_snapshot(process, wall, config_path, payout_address)));
}

void run_snapshot_refresh_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                              std::string payout_address, const Clock& wall, RefreshInputs& memo, bool force) {
  std::function<std::int64_t()> file_clock;
  SnapshotSources sources;
  std::optional<SnapshotInputs> last;
  std::uint32_t built_unix = 0;
  std::uint64_t survey_answers = 0;
  std::shared_ptr<LatestSurvey> latest;
  LatestSurvey::Survey survey;
  {
    // Everything needed is copied out here, so the lock is not held while files are read and the
    // snapshot is built.
    const std::lock_guard hold(memo.lock);
    file_clock = memo.file_clock;
    sources = memo.sources;
    last = memo.last;
    built_unix = memo.built_unix;
    survey_answers = memo.survey_answers;
    latest = memo.latest;
    survey = memo.survey;
  }
  // Read before the build, like the time and the stamps. An answer that arrives during the build
  // is not recorded as seen, so it can still cause a build at the next refresh.
  const std::uint64_t answers_now = latest ? latest->answers() : 0;
  const std::uint32_t now_unix = saturated_unix_time(wall);
  SnapshotInputs inputs = stamp_snapshot_inputs(process, config_path, payout_address, file_clock());
  // A clock set back behind the last build counts as stale, and testing that first keeps the
  // unsigned subtraction from wrapping. After a build at 1000, 1029 is still fresh and 1030 is
  // not.
  const bool fresh_enough = now_unix >= built_unix && now_unix - built_unix < kUnchangedSnapshotMaxAgeSecs;
  const bool first_survey_came = survey_answers == 0 && answers_now != 0;
  // The first refresh finds `last` empty and so builds. Returning here also leaves out the survey
  // at the end of the function.
  if (!force && last && fresh_enough && !first_survey_came && inputs_unchanged(*last, inputs)) return;
  Result<WalletSnapshot> built = build_wallet_snapshot(process, wall, config_path, payout_address, sources);
  if (built.ok() && built.value().activity_loading) {
    // The balances go on screen now; the activity follows in a second message.
    (void)tx.send(SnapshotResult(built.value()));
    // This clears the job's own copy; `memo.sources` keeps its value, so the next refresh can
    // again send a quick first message. The second result replaces the first, and it alone decides
    // what the memo records.
    sources.names_first_from_blocks.reset();
    built = build_wallet_snapshot(process, wall, config_path, payout_address, sources);
  }
  {
    const std::lock_guard hold(memo.lock);
    // A failed build is retried at the next refresh.
    if (built.ok()) {
      memo.last = std::move(inputs);
      memo.built_unix = now_unix;
      memo.survey_answers = answers_now;
    } else {
      // With no recorded inputs the skip test cannot pass, even if the files stay as they are.
      memo.last.reset();
    }
  }
  (void)tx.send(snapshot_message(std::move(built)));
  // The peers' time limits are waited out after the balances are on screen.
  if (latest && survey) latest->survey_if_asked(survey);
}

// The synchronisation is not held under a storage hold: it waits on
// peers throughout, and it saves each change right after making it.
void run_wallet_sync_job(const Sender<SnapshotResult>& tx, const ProcessHost& process, std::string config_path,
                         std::string payout_address, const Clock& wall, std::shared_ptr<p2p::ExchangeStop> stop) {
  auto config = load_app_config(process, config_path);
  if (!config.ok()) {
    (void)tx.send(config.error().chain());
    return;
  }
  p2p::SyncTimings timings;
  // The parameter is empty after this move, so the closing check below has to read `timings.stop`.
  timings.stop = std::move(stop);
  if (config.value().p2p.enabled) (void)p2p::sync_with_peers(config.value(), kSyncPasses, kSyncPauseMs, timings);
  // Closing: nobody reads the snapshot any more.
  if (timings.stop && timings.stop->stop_requested()) return;
  (void)tx.send(snapshot_message(build_wallet_snapshot(process, wall, config_path, payout_address)));
}

// An error means that the configuration or the chain could not be loaded. A transaction that is
// nowhere to be found is a successful answer, TxNotFound.
Result<TxStatus> lookup_transaction_status(const ProcessHost& process, const std::string& config_path,
                                           const std::string& txid) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const std::shared_ptr<const ChainState> chain =
      DAX_TRY(load_chain_state_shared(config).context(chain_file_path(config)));
  const std::uint32_t tip = tip_height(*chain);
  const auto matches = [&](const Transaction& tx) { return fmt_hash_hex(transaction_id(tx)).view() == txid; };
  // A connected block takes its transactions out of the pool, so the pool
  // and then the newest blocks first: a followed transaction is there, and a
  // long chain is not hashed whole every second.
  if (std::ranges::any_of(chain->mempool, matches)) return TxStatus{TxPending{}};
  // The counter runs one above the block index, so the unsigned value never passes below zero.
  // With three blocks stored, heights 2 and 1 are searched and the block at index 0 is not.
  for (std::size_t h = chain->blocks.size(); h > 1; --h) {
    const auto height = static_cast<std::uint32_t>(h - 1);
    if (std::ranges::any_of(chain->blocks[h - 1].transactions, matches))
      return TxStatus{TxConfirmed{height, confirmations_of(tip, height)}};
  }
  return TxStatus{TxNotFound{}};
}

}  // namespace dax::desktop
