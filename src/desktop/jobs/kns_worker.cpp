#include "jobs/kns_worker.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "jobs/tx_submission.hpp"
#include "names/kns_name.hpp"
#include "names/kns_registration.hpp"
#include "wallet/address.hpp"

namespace dax::desktop {
namespace {

// The pool takes a second claim of a name, but only the first reaches a
// block: the second would leave the pool unreported. Refused as a block
// holding both would refuse it. A name that does not normalise is the
// builder's to report, after the service's own checks.
Status refuse_name_already_pooled(const NodeConfig& config, const ChainState& state, std::string_view name) {
  Result<std::string> normalized = normalize_kns_name(name, config.kns.max_label_chars);
  if (!normalized.ok()) return success();
  const std::string& canonical = normalized.value();
  for (const Transaction& pooled : state.mempool)
    for (const KnsRegistration& claim : collect_kns_registrations(pooled.outputs, config))
      if (claim.name == canonical) return Error(fmt::format("duplicate KNS name in block: {}", canonical));
  return success();
}

}  // namespace

Result<TxSubmitted> register_name_from_wallet(const ProcessHost& process, const KnsJob& job,
                                              const p2p::SyncTimings& timings, const StoredAndRelayed& relayed) {
  return submit_wallet_transaction(
      process, job.config_path,
      [&job](const NodeConfig& config, const ChainState& state, const WalletFile& wallet) -> Result<Transaction> {
        const Address target = DAX_TRY(decode_address_for_network(job.target, config.network.address_prefix));
        const std::uint64_t fee = DAX_TRY(parse_coin_amount(job.fee));
        DAX_TRY_STATUS(refuse_name_already_pooled(config, state, job.name));
        return build_kns_registration_tx(wallet, state, config, job.name, target, fee);
      },
      job.node.get(), timings, relayed);
}

void run_kns_registration_job(const ProcessHost& process, KnsJob job) {
  p2p::SyncTimings timings;
  timings.stop = job.stop;
  run_tx_job(process, job.tx, "registration of " + job.name, [&](const StoredAndRelayed& relayed) {
    return register_name_from_wallet(process, job, timings, relayed);
  });
}

}  // namespace dax::desktop
