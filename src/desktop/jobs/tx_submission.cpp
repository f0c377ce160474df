#include "jobs/tx_submission.hpp"

#include <cstdint>
#include <mutex>
#include <utility>

#include "app/embedded_node.hpp"
#include "app/paths.hpp"
#include "chain/chain_store.hpp"
#include "chain/mempool.hpp"
#include "chain/serialize.hpp"
#include "jobs/chain_file_lock.hpp"
#include "p2p/relay.hpp"

namespace dax::desktop {
namespace {

constexpr unsigned kPreSyncPasses = 3;
constexpr unsigned kPostSyncPasses = 2;
constexpr std::uint32_t kSyncPauseMs = 250;

// Best effort: peers may be unreachable; the stored transaction stands.
void sync_if_enabled(const NodeConfig& config, unsigned passes, const p2p::SyncTimings& timings) {
  if (config.p2p.enabled) (void)p2p::sync_with_peers(config, passes, kSyncPauseMs, timings);
}

struct Admitted {
  Transaction tx;
  TxSubmitted report;
};

Result<Admitted> admit_and_store(const NodeConfig& config, const TransactionBuilder& build) {
  std::lock_guard guard(chain_file_lock());
  ChainState state = DAX_TRY(load_chain_state(config));
  const WalletFile wallet = DAX_TRY(load_wallet(config));
  if (wallet.keys.empty()) return Error("wallet has no local private key");
  Transaction tx = DAX_TRY(build(config, state, wallet));
  const Hash256 txid = DAX_TRY(accept_to_mempool(state, tx, config));
  DAX_TRY_STATUS(save_chain_state(config, state));
  // The node writes its own state back over the file; it must hold this one too.
  hand_to_embedded_node(config, tx);
  return Admitted{std::move(tx), TxSubmitted{block_hash_hex(txid), state.mempool.size(), 0}};
}

}  // namespace

Result<TxSubmitted> submit_wallet_transaction(const ProcessHost& process, std::string_view config_path,
                                              const TransactionBuilder& build, const p2p::SyncTimings& timings) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  sync_if_enabled(config, kPreSyncPasses, timings);
  Admitted admitted = DAX_TRY(admit_and_store(config, build));
  auto relayed = p2p::broadcast_transaction(config, admitted.tx);
  admitted.report.relayed_peers = relayed.ok() ? relayed.value() : 0;
  sync_if_enabled(config, kPostSyncPasses, timings);
  return std::move(admitted.report);
}

TxResult tx_result_message(Result<TxSubmitted> submitted) {
  if (!submitted.ok()) return submitted.error().chain();
  return std::move(submitted).value();
}

}  // namespace dax::desktop
