// The send worker: a submitted Send form becomes a signed DAX payment or MUR
// transfer from the local wallet, admitted to the local mempool, stored in
// "chain.json" and offered to peers. Also the recipient rule the Send window
// shows under its recipient field.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/platform.hpp"
#include "core/transaction_sink.hpp"
#include "jobs/tx_submission.hpp"
#include "model/transactions.hpp"
#include "p2p/exchange/sync.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// Copies of the form, made by the window and moved into the worker thread.
struct SendJob {
  Sender<TxResult> tx;
  std::string config_path;
  std::string recipient;  // trimmed: an address or a ".dax" name
  std::string amount;     // trimmed
  std::string fee;        // trimmed
  std::string asset;      // trimmed, ASCII upper case: "DAX" or "MUR"
  std::string fee_asset;  // trimmed, ASCII upper case; read by the MUR path only
  // Asked when the window closes (see submit_wallet_transaction).
  std::shared_ptr<p2p::ExchangeStop> stop = nullptr;
  // The running node, handed the stored transaction; none when none runs.
  std::shared_ptr<const TransactionSink> node = nullptr;
};

// The thread body: sends one TxSubmitted, once the payment is stored and
// relayed, or one error text (message and causes joined by ": "); a receiver
// already gone drops it.
void run_send_job(const ProcessHost& process, SendJob job);

// The same steps without the channel; tests shorten the synchronisation.
Result<TxSubmitted> send_from_wallet(const ProcessHost& process, const SendJob& job,
                                     const p2p::SyncTimings& timings = {}, const StoredAndRelayed& relayed = {});

// The recipient against the stored chain: a name gives its owner's address
// text as registered, an address its canonical text. Fails with "could not
// load config: {:#}", "could not load chain: {:#}" or the rule's error
// ("KNS name not found: {}", "address prefix mismatch", decoding errors).
Result<std::string> resolve_desktop_recipient(const ProcessHost& process, std::string_view config_path,
                                              std::string_view recipient);

}  // namespace dax::desktop
