#include "jobs/tx_submission.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <utility>

#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "core/paths.hpp"
#include "p2p/exchange/relay.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "util/text.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::desktop {
namespace {

constexpr unsigned kPreSyncPasses = 3;
constexpr unsigned kPostSyncPasses = 2;
constexpr std::uint32_t kSyncPauseMs = 250;

// Best effort: peers may be unreachable; the stored transaction stands.
void sync_if_enabled(const NodeConfig& config, unsigned passes, const p2p::SyncTimings& timings) {
  if (config.p2p.enabled) (void)p2p::sync_with_peers(config, passes, kSyncPauseMs, timings);
}

bool stop_asked(const p2p::SyncTimings& timings) { return timings.stop && timings.stop->stop_requested(); }

struct Admitted {
  Transaction tx;
  TxSubmitted report;
};

// Load to save under one storage hold, which orders this job against every
// other writer of "chain.json", in this process and in others.
Result<Admitted> admit_and_store(const NodeConfig& config, const TransactionBuilder& build) {
  const StorageHold hold = DAX_TRY(hold_chain_file(config));
  ChainState state = DAX_TRY(load_chain_state(hold, config).context(chain_file_path(config)));
  const WalletFile wallet = DAX_TRY(load_wallet(hold, config).context(wallet_file_path(config)));
  if (wallet.keys.empty()) return Error("wallet has no local private key");
  Transaction tx = DAX_TRY(build(config, state, wallet));
  const Hash256 txid = DAX_TRY(accept_to_mempool(state, tx, config));
  const std::size_t pooled = state.mempool.size();
  DAX_TRY(save_chain_state(hold, config, std::move(state)));
  return Admitted{std::move(tx), TxSubmitted{block_hash_hex(txid), pooled, 0}};
}

}  // namespace

Result<TxSubmitted> submit_wallet_transaction(const ProcessHost& process, std::string_view config_path,
                                              const TransactionBuilder& build, const TransactionSink* node,
                                              const p2p::SyncTimings& timings, const StoredAndRelayed& relayed) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  sync_if_enabled(config, kPreSyncPasses, timings);
  if (stop_asked(timings)) return Error(kClosedBeforeSigned);
  // Once begun, the save is finished whatever happens meanwhile.
  Admitted admitted = DAX_TRY(admit_and_store(config, build));
  // The hold has ended: the node takes the storage lock under its chain lock.
  // Its saves take in what the file gained, and this hands it over at once.
  if (node) node->take_transaction(config, admitted.tx);
  // Closing: the stored transaction goes to peers from the next run's node.
  if (stop_asked(timings)) return std::move(admitted.report);
  auto offered = p2p::broadcast_transaction(config, admitted.tx);
  admitted.report.relayed_peers = offered.ok() ? offered.value() : 0;
  // The payment is made: the window says so without waiting for the passes.
  if (relayed) relayed(admitted.report);
  sync_if_enabled(config, kPostSyncPasses, timings);
  return std::move(admitted.report);
}

Result<TxSubmitted> note_if_closed_unsigned(const ProcessHost& process, Result<TxSubmitted> submitted,
                                            std::string_view what) {
  if (submitted.ok() || submitted.error().chain() != kClosedBeforeSigned) return submitted;
  const std::string path = resolve_app_path(process, kUnsentRequestsFile);
  Result<std::string> earlier = platform::read_file(path);
  std::string text = earlier.ok() ? std::move(earlier).value() : std::string();
  text += fmt::format("The {} was not sent: the program closed before it was signed.\n", what);
  // Best effort: the program is closing and has nobody left to tell.
  (void)platform::write_file_synced(path, text);
  return submitted;
}

std::optional<std::string> take_unsent_requests(const ProcessHost& process) {
  const std::string path = resolve_app_path(process, kUnsentRequestsFile);
  Result<std::string> text = platform::read_file(path);
  if (!text.ok()) return std::nullopt;
  (void)platform::remove_file(path);
  std::string joined;
  std::string_view rest = text.value();
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = trim_unicode(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

TxResult tx_result_message(Result<TxSubmitted> submitted) {
  if (!submitted.ok()) return submitted.error().chain();
  return std::move(submitted).value();
}

void run_tx_job(const ProcessHost& process, const Sender<TxResult>& results, std::string_view what,
                const std::function<Result<TxSubmitted>(const StoredAndRelayed&)>& submit) {
  bool reported = false;
  Result<TxSubmitted> submitted = submit([&](const TxSubmitted& report) {
    (void)results.send(report);
    reported = true;
  });
  if (!reported) (void)results.send(tx_result_message(note_if_closed_unsigned(process, std::move(submitted), what)));
}

}  // namespace dax::desktop
