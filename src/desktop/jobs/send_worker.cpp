/*
 * Builds and submits a payment on the worker thread. The job's texts are parsed and its recipient
 * resolved inside the callback given to submit_wallet_transaction, using the configuration, chain
 * state and wallet that call supplies. The asset then selects the DAX or MUR builder, and errors
 * from either return along the same path. The recipient lookup used by the form stands apart and
 * loads the chain itself.
 */
#include "jobs/send_worker.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "asset/mur_transfer.hpp"
#include "chain/amount.hpp"
#include "core/paths.hpp"
#include "jobs/tx_submission.hpp"
#include "names/recipient.hpp"
#include "store/chain_store.hpp"
#include "util/text.hpp"
#include "util/u128.hpp"
#include "wallet/payment.hpp"

namespace dax::desktop {
namespace {

Result<Transaction> build_dax_payment(const SendJob& job, const NodeConfig& config, const ChainState& state,
                                      const WalletFile& wallet, const Address& recipient) {
  const std::uint64_t amount = DAX_TRY(parse_coin_amount(job.amount));
  const std::uint64_t fee = DAX_TRY(parse_coin_amount(job.fee));
  return build_payment_transaction(wallet, state, config, recipient, amount, fee);
}

// The fee is parsed before the amount, so with both fields bad the fee's
// error is the one reported.
Result<Transaction> build_mur_payment(const SendJob& job, const NodeConfig& config, const ChainState& state,
                                      const WalletFile& wallet, const Address& recipient) {
  const std::string fee_asset = ascii_upper(job.fee_asset);
  std::uint64_t dax_fee = 0;
  u128 mur_fee = 0;
  // Just one of the two fees is filled and the other stays 0. A fee asset of "dax" puts the parsed
  // fee in dax_fee; any text other than DAX has the fee read as a MUR amount.
  if (fee_asset == "DAX") {
    dax_fee = DAX_TRY(parse_coin_amount(job.fee));
  } else {
    mur_fee = DAX_TRY(parse_mur_amount(job.fee));
  }
  const u128 amount = DAX_TRY(parse_mur_amount(job.amount));
  return build_mur_transfer_tx(wallet, state, config, recipient, amount, dax_fee, mur_fee, fee_asset);
}

}  // namespace

Result<TxSubmitted> send_from_wallet(const ProcessHost& process, const SendJob& job, const p2p::SyncTimings& timings,
                                     const StoredAndRelayed& relayed) {
  return submit_wallet_transaction(
      process, job.config_path,
      [&job](const NodeConfig& config, const ChainState& state, const WalletFile& wallet) -> Result<Transaction> {
        // Resolved against the same blocks the transaction is built from, so the address does not
        // depend on an earlier preview.
        const Address recipient = DAX_TRY(resolve_recipient(config, state.blocks, job.recipient));
        // Case is ignored, and any asset other than MUR is paid as DAX.
        if (ascii_lower(job.asset) == "mur") return build_mur_payment(job, config, state, wallet, recipient);
        return build_dax_payment(job, config, state, wallet, recipient);
      },
      job.node.get(), timings, relayed);
}

void run_send_job(const ProcessHost& process, SendJob job) {
  p2p::SyncTimings timings;
  // Shares the job's stop object with the synchronisation, so a request made through it can reach
  // this running job.
  timings.stop = job.stop;
  run_tx_job(process, job.tx, "payment to " + job.recipient,
             [&](const StoredAndRelayed& relayed) { return send_from_wallet(process, job, timings, relayed); });
}

Result<std::string> resolve_desktop_recipient(const ProcessHost& process, std::string_view config_path,
                                              std::string_view recipient) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path).context("could not load config"));
  // The file path is attached first and the general message around it, so the error text keeps
  // both.
  const auto state =
      DAX_TRY(load_chain_state_shared(config).context(chain_file_path(config)).context("could not load chain"));
  return resolve_recipient_text(config, state->blocks, recipient);
}

}  // namespace dax::desktop
