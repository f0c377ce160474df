// The parts of a wallet snapshot that walk the whole chain: the name owners,
// the activity of the blocks and the outputs they leave behind, the balances.
// A build every few seconds would redo them for an unchanged chain, so the
// last ones are kept and handed out again, or carried over the blocks added
// since.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "jobs/wallet_activity.hpp"
#include "model/wallet_snapshot.hpp"
#include "names/kns_registry.hpp"
#include "util/bytes.hpp"
#include "util/u128.hpp"
#include "wallet/payment.hpp"

namespace dax::desktop {

// Owner address text to the names it owns, each list in ascending byte order.
using NameOwners = std::map<std::string, std::vector<std::string>, std::less<>>;

struct ChainView {
  std::uint64_t kns_name_count = 0;
  NameOwners owners;
  // The entries of the blocks after genesis, in activity order, repeats
  // dropped. A view carried over new blocks makes a list of its own: the
  // snapshots built from the old view go on sharing the old one.
  ActivityList block_activity;
  // Every output of those blocks, for valuing the mempool's inputs.
  SeenOutputs seen;
};

// The wallet's figures over the whole state, mempool included: DAX balances
// by the wallet's maturity rule (atoms) and the second-asset balance of its
// main address (0 when there is none or the lookup fails).
struct WalletFigures {
  std::uint64_t spendable = 0;
  std::uint64_t total = 0;
  u128 mur_units = 0;
  friend bool operator==(const WalletFigures&, const WalletFigures&) = default;
};

WalletFigures make_wallet_figures(const NodeConfig& config, const ChainState& chain, const ScriptSet& scripts,
                                  std::string_view main_address);

// The view of `chain`'s blocks for one wallet, made from scratch.
std::shared_ptr<const ChainView> make_chain_view(const NodeConfig& config, const ChainState& chain,
                                                 const ScriptSet& scripts, const AddressSet& addresses);

// The names of `chain` alone, its activity and outputs left empty: what a
// first snapshot of a long chain shows while the whole view is being made.
std::shared_ptr<const ChainView> make_names_view(const NodeConfig& config, const ChainState& chain);

// Keeps the last view and the last figures made. A view asked for again with the same
// configuration, wallet sets and blocks is the kept one; one whose chain only
// added blocks to the kept one's is carried over them. Either gives what
// make_chain_view gives. Safe to use from several threads.
class ChainViewMemo {
 public:
  std::shared_ptr<const ChainView> view(const NodeConfig& config, const ChainState& chain, const ScriptSet& scripts,
                                        const AddressSet& addresses);
  // Whether view() would hand out the kept view or carry it over the blocks
  // added since, rather than make one from genesis.
  bool holds(const NodeConfig& config, const ChainState& chain, const ScriptSet& scripts, const AddressSet& addresses);

  // The kept figures while the loader hands out the same state again (it
  // does for an unchanged file), else make_wallet_figures.
  WalletFigures figures(const NodeConfig& config, const std::shared_ptr<const ChainState>& chain,
                        const ScriptSet& scripts, std::string_view main_address);

 private:
  struct Kept;
  struct KeptFigures;
  std::mutex mutex_;
  std::shared_ptr<Kept> kept_;
  std::mutex figures_mutex_;
  std::shared_ptr<KeptFigures> kept_figures_;
};

// The one memo of the process.
ChainViewMemo& process_chain_view_memo();

}  // namespace dax::desktop
