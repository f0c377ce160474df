#include "jobs/kns_worker.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "chain/amount.hpp"
#include "jobs/tx_submission.hpp"
#include "names/kns_registration.hpp"
#include "wallet/address.hpp"

namespace dax::desktop {

Result<TxSubmitted> register_name_from_wallet(const ProcessHost& process, const KnsJob& job,
                                              const p2p::SyncTimings& timings) {
  return submit_wallet_transaction(
      process, job.config_path,
      [&job](const NodeConfig& config, const ChainState& state, const WalletFile& wallet) -> Result<Transaction> {
        const Address target = DAX_TRY(decode_address_for_network(job.target, config.network.address_prefix));
        const std::uint64_t fee = DAX_TRY(parse_coin_amount(job.fee));
        return build_kns_registration_tx(wallet, state, config, job.name, target, fee);
      },
      job.node.get(), timings);
}

void run_kns_registration_job(const ProcessHost& process, KnsJob job) {
  p2p::SyncTimings timings;
  timings.stop = job.stop;
  const std::string what = "registration of " + job.name;
  job.tx.send(
      tx_result_message(note_if_closed_unsigned(process, register_name_from_wallet(process, job, timings), what)));
}

}  // namespace dax::desktop
