// The road both transaction workers take: configuration, synchronisation with
// peers, chain state and wallet, one transaction built from them, admission
// to the local mempool, "chain.json", the node the job was given, peers, and
// a second synchronisation. The load, change and save of "chain.json" happen
// under one storage hold, so overlapping jobs lose none of each other's
// transactions; the node has the transaction only after the hold has ended.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "core/channel.hpp"
#include "core/platform.hpp"
#include "core/transaction_sink.hpp"
#include "model/transactions.hpp"
#include "p2p/exchange/sync.hpp"
#include "util/error.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::desktop {

// Builds and signs the job's transaction from the state just loaded; runs
// under the storage hold, so it must not touch the network.
using TransactionBuilder = std::function<Result<Transaction>(const NodeConfig&, const ChainState&, const WalletFile&)>;

// Told once the transaction is stored and offered to peers, before the
// closing synchronisation.
using StoredAndRelayed = std::function<void(const TxSubmitted&)>;

// Fails with the first failing step's error: the configuration, the chain
// state or the wallet, "wallet has no local private key", the builder,
// admission or the save. Synchronisation and broadcast failures count as
// nothing done (0 peers). The stored transaction goes to `node` (none when
// no node runs). Tests shorten the synchronisation's time limits.
// A stop asked in `timings` (the window closes) ends the synchronisations
// soon; asked before the save it fails the job, once the save has begun the
// save is finished and nothing is offered to peers. `relayed`, when given,
// hears of the stored transaction before the second synchronisation.
Result<TxSubmitted> submit_wallet_transaction(const ProcessHost& process, std::string_view config_path,
                                              const TransactionBuilder& build, const TransactionSink* node,
                                              const p2p::SyncTimings& timings = {},
                                              const StoredAndRelayed& relayed = {});

// The worker's one message: the submission or the error with its causes.
TxResult tx_result_message(Result<TxSubmitted> submitted);

// A worker's body: `submit` runs with a report that sends the submission as
// soon as it is stored and relayed; a failure is sent when it returns, noted
// for the next start when the close stopped it before signing (`what`).
void run_tx_job(const ProcessHost& process, const Sender<TxResult>& results, std::string_view what,
                const std::function<Result<TxSubmitted>(const StoredAndRelayed&)>& submit);

// The failure of a job the window's close stopped before it signed anything.
inline constexpr const char* kClosedBeforeSigned = "the program is closing; nothing was made";

// Where a request the close stopped before it was signed is noted for the
// next start, one line each.
inline constexpr const char* kUnsentRequestsFile = "data/dax-core-unsent.txt";

// When `submitted` failed because the window closed before signing, notes
// "The {what} was not sent: the program closed before it was signed." for
// the next start; gives `submitted` back unchanged.
Result<TxSubmitted> note_if_closed_unsigned(const ProcessHost& process, Result<TxSubmitted> submitted,
                                            std::string_view what);

// The lines noted by earlier runs, joined by a space, and the note removed;
// none when there is none.
std::optional<std::string> take_unsent_requests(const ProcessHost& process);

}  // namespace dax::desktop
