// The name-registration worker: a ".dax" name bought for a target address,
// paid from the local wallet, on the same road as a payment.
#pragma once

#include <memory>
#include <string>

#include "core/channel.hpp"
#include "core/platform.hpp"
#include "core/transaction_sink.hpp"
#include "jobs/tx_submission.hpp"
#include "model/transactions.hpp"
#include "p2p/exchange/sync.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// Copies of the form, made by the window and moved into the worker thread.
// Nothing in it has been checked.
struct KnsJob {
  Sender<TxResult> tx;
  std::string config_path;
  std::string name;    // trimmed, as typed
  std::string target;  // trimmed address text; a name is not resolved here
  std::string fee;     // trimmed, DAX
  // Asked when the window closes (see submit_wallet_transaction).
  std::shared_ptr<p2p::ExchangeStop> stop = nullptr;
  // The running node, handed the stored transaction; none when none runs.
  std::shared_ptr<const TransactionSink> node = nullptr;
};

// The thread body: sends one TxSubmitted or one error text (message and
// causes joined by ": "); a receiver already gone drops it.
void run_kns_registration_job(const ProcessHost& process, KnsJob job);

// The same steps without the channel; tests shorten the synchronisation.
Result<TxSubmitted> register_name_from_wallet(const ProcessHost& process, const KnsJob& job,
                                              const p2p::SyncTimings& timings = {},
                                              const StoredAndRelayed& relayed = {});

}  // namespace dax::desktop
