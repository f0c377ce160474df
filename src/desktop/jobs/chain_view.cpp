#include "jobs/chain_view.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

#include "asset/mur.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_extension.hpp"
#include "util/integer.hpp"

namespace dax::desktop {
namespace {

// A view together with what it was made from and the registry it was read
// from (none when the registry could not be built).
struct Grown {
  std::optional<KnsRegistry> registry;
  std::shared_ptr<ChainView> view;
  std::size_t block_count = 0;
  Hash256 tip{};
};

NameOwners owners_of(const KnsRegistry& registry) {
  NameOwners owners;
  for (const auto& [name, record] : registry) owners[record.owner].push_back(name);
  for (auto& [owner, names] : owners) std::sort(names.begin(), names.end());
  return owners;
}

// The view of a chain holding the genesis block alone: its outputs are never
// classified or valued.
Grown genesis_view(const NodeConfig& config, const ChainState& chain) {
  Grown g;
  auto registry = start_kns_registry(config);
  if (registry.ok()) g.registry = std::move(registry).value();
  g.view = std::make_shared<ChainView>();
  g.block_count = std::min<std::size_t>(chain.blocks.size(), 1);
  if (g.block_count == 1) g.tip = block_header_hash(chain.blocks.front().header);
  return g;
}

// The names read so far, in the view, and `g` taken to `chain`'s tip.
void finish_names(Grown& g, const ChainState& chain) {
  g.view->kns_name_count = g.registry ? g.registry->size() : 0;
  g.view->owners = g.registry ? owners_of(*g.registry) : NameOwners{};
  g.block_count = chain.blocks.size();
  if (!chain.blocks.empty()) g.tip = block_header_hash(chain.blocks.back().header);
}

// Carries `g` over the blocks of `chain` above it. `g`'s blocks begin
// `chain`'s; its view is changed in place, so it must be the only holder.
void grow(Grown& g, const NodeConfig& config, const ChainState& chain, const ScriptSet& scripts,
          const AddressSet& addresses) {
  const ActivityContext context{config, addresses, scripts, tip_height(chain)};
  ChainView& view = *g.view;
  std::vector<ActivityEntry> added;
  for (std::size_t h = g.block_count; h < chain.blocks.size(); ++h) {
    const Block& block = chain.blocks[h];
    const auto height = static_cast<std::uint32_t>(h);
    if (g.registry && !add_kns_block(*g.registry, block, height, config).ok()) g.registry.reset();
    for (const Transaction& tx : block.transactions)
      classify_wallet_transaction(context, view.seen, tx, true, height, block.header.time, std::nullopt, added);
  }
  // Entries of older blocks keep their place (new blocks sort above them)
  // and only read differently at the new tip.
  sort_activity(added);
  added.reserve(added.size() + view.block_activity.size());
  for (const ActivityEntry& entry : view.block_activity) stamp_confirmed_entry(context, added.emplace_back(entry));
  drop_repeated_activity(added);
  view.block_activity = ActivityList(std::move(added));
  finish_names(g, chain);
}

// The kept view serves `chain` for this wallet: `chain` holds its blocks.
bool serves(const Grown& old, const ChainState& chain) {
  return old.block_count > 0 && extends_chain(chain.blocks, ChainEnd{old.block_count, old.tip});
}

}  // namespace

struct ChainViewMemo::Kept {
  NodeConfig config;
  ScriptSet scripts;
  AddressSet addresses;
  Grown grown;
};

std::shared_ptr<const ChainView> make_chain_view(const NodeConfig& config, const ChainState& chain,
                                                 const ScriptSet& scripts, const AddressSet& addresses) {
  Grown g = genesis_view(config, chain);
  grow(g, config, chain, scripts, addresses);
  return g.view;
}

std::shared_ptr<const ChainView> make_names_view(const NodeConfig& config, const ChainState& chain) {
  Grown g = genesis_view(config, chain);
  for (std::size_t h = g.block_count; g.registry && h < chain.blocks.size(); ++h)
    if (!add_kns_block(*g.registry, chain.blocks[h], static_cast<std::uint32_t>(h), config).ok()) g.registry.reset();
  finish_names(g, chain);
  return g.view;
}

bool ChainViewMemo::holds(const NodeConfig& config, const ChainState& chain, const ScriptSet& scripts,
                          const AddressSet& addresses) {
  std::lock_guard lock(mutex_);
  return kept_ && kept_->config == config && kept_->scripts == scripts && kept_->addresses == addresses &&
         serves(kept_->grown, chain);
}

std::shared_ptr<const ChainView> ChainViewMemo::view(const NodeConfig& config, const ChainState& chain,
                                                     const ScriptSet& scripts, const AddressSet& addresses) {
  std::lock_guard lock(mutex_);
  const bool same_wallet =
      kept_ && kept_->config == config && kept_->scripts == scripts && kept_->addresses == addresses;
  Grown* old = same_wallet ? &kept_->grown : nullptr;
  const bool extends = old && serves(*old, chain);
  if (extends && chain.blocks.size() == old->block_count) return old->view;

  auto next = std::make_shared<Kept>();
  if (extends) {
    next->grown.registry = std::move(old->registry);
    next->grown.block_count = old->block_count;
    next->grown.tip = old->tip;
    // A view no build still reads is taken over; otherwise it is copied.
    next->grown.view = old->view.use_count() == 1 ? old->view : std::make_shared<ChainView>(*old->view);
  } else {
    next->grown = genesis_view(config, chain);
  }
  kept_.reset();
  grow(next->grown, config, chain, scripts, addresses);
  next->config = config;
  next->scripts = scripts;
  next->addresses = addresses;
  kept_ = next;
  return kept_->grown.view;
}

// The figures are the chain's to make again on every block, and the walk of
// its whole coin set is most of what that costs on a long chain. So the kept
// figures also keep where the wallet's coins were; for a chain that only added
// blocks, the coins are looked up among those and the new blocks' (and the
// pool's) outputs alone. A coin of a validated state comes from an output of
// its blocks, so none is missed, and each is read from the new set itself.
// Key: configuration, scripts, main address and the state's identity (a state
// extending the kept one's blocks carries the coins over); invalidated by any
// other state, configuration or scripts. Held to a fresh make_wallet_figures
// by WalletSnapshot.KeptViewMatchesAFreshBuild.
struct ChainViewMemo::KeptFigures {
  NodeConfig config;
  // Held weakly: the kept figures must not keep an old state alive. A state
  // handed out later never shares the control block of an earlier one.
  std::weak_ptr<const ChainState> chain;
  ScriptSet scripts;
  std::string main_address;
  WalletFigures figures;
  ChainEnd end;
  std::vector<OutPoint> coins;  // the wallet's in that state's coin set
};

namespace {

// The wallet's balances over the coins of `chain` at `candidates` (each
// counted once), and those coins.
ScriptSetBalances balances_at(const ChainState& chain, const ScriptSet& scripts, std::uint32_t maturity,
                              const std::vector<OutPoint>& candidates, std::vector<OutPoint>& coins) {
  ScriptSetBalances out;
  const std::uint32_t tip = tip_height(chain);
  std::unordered_set<OutPoint, OutPointHasher> counted;
  for (const OutPoint& at : candidates) {
    const auto it = chain.utxos.find(at);
    if (it == chain.utxos.end() || !scripts.contains(ByteView(it->second.tx_out.script_pubkey))) continue;
    if (!counted.insert(at).second) continue;
    coins.push_back(at);
    out.total = add_saturating(out.total, it->second.tx_out.value);
    if (wallet_coin_spendable(it->second, tip, maturity))
      out.spendable = add_saturating(out.spendable, it->second.tx_out.value);
  }
  return out;
}

// Every coin of `chain` whose script is the wallet's.
std::vector<OutPoint> all_wallet_coins(const ChainState& chain, const ScriptSet& scripts) {
  std::vector<OutPoint> coins;
  if (scripts.empty()) return coins;
  for (const auto& [at, coin] : chain.utxos)
    if (scripts.contains(ByteView(coin.tx_out.script_pubkey))) coins.push_back(at);
  return coins;
}

void add_wallet_outputs(const Transaction& tx, const ScriptSet& scripts, std::vector<OutPoint>& out) {
  std::optional<Hash256> txid;
  for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
    if (!scripts.contains(ByteView(tx.outputs[i].script_pubkey))) continue;
    if (!txid) txid = transaction_id(tx);
    out.push_back(OutPoint{*txid, static_cast<std::uint32_t>(i)});
  }
}

// The kept coins and the wallet's outputs of the blocks above `from` and of the pool.
std::vector<OutPoint> carried_coins(const ChainState& chain, const ScriptSet& scripts, std::vector<OutPoint> kept,
                                    std::size_t from) {
  for (std::size_t h = from; h < chain.blocks.size(); ++h)
    for (const Transaction& tx : chain.blocks[h].transactions) add_wallet_outputs(tx, scripts, kept);
  for (const Transaction& tx : chain.mempool) add_wallet_outputs(tx, scripts, kept);
  return kept;
}

WalletFigures figures_with(const NodeConfig& config, const ChainState& chain, const ScriptSetBalances& balances,
                           std::string_view main_address) {
  WalletFigures f;
  f.spendable = balances.spendable;
  f.total = balances.total;
  if (!main_address.empty()) {
    auto mur = mur_balance_with_pending(config, chain, main_address);
    if (mur.ok()) f.mur_units = mur.value();
  }
  return f;
}

}  // namespace

WalletFigures make_wallet_figures(const NodeConfig& config, const ChainState& chain, const ScriptSet& scripts,
                                  std::string_view main_address) {
  return figures_with(config, chain, script_set_balances(chain, scripts, config.consensus.coinbase_maturity),
                      main_address);
}

WalletFigures ChainViewMemo::figures(const NodeConfig& config, const std::shared_ptr<const ChainState>& chain,
                                     const ScriptSet& scripts, std::string_view main_address) {
  std::shared_ptr<const KeptFigures> was;
  {
    std::lock_guard lock(figures_mutex_);
    const KeptFigures* k = kept_figures_.get();
    if (k && !k->chain.owner_before(chain) && !chain.owner_before(k->chain) && k->config == config &&
        k->scripts == scripts && k->main_address == main_address)
      return k->figures;
    was = kept_figures_;
  }
  const bool carried = was && was->config == config && was->scripts == scripts && was->end.blocks > 0 &&
                       extends_chain(chain->blocks, was->end);
  const std::vector<OutPoint> candidates =
      carried ? carried_coins(*chain, scripts, was->coins, was->end.blocks) : all_wallet_coins(*chain, scripts);
  was.reset();
  auto made = std::make_shared<KeptFigures>();
  const ScriptSetBalances balances =
      balances_at(*chain, scripts, config.consensus.coinbase_maturity, candidates, made->coins);
  made->config = config;
  made->chain = chain;
  made->scripts = scripts;
  made->main_address = std::string(main_address);
  made->figures = figures_with(config, *chain, balances, main_address);
  made->end = chain_end(chain->blocks);
  std::lock_guard lock(figures_mutex_);
  kept_figures_ = std::move(made);
  return kept_figures_->figures;
}

ChainViewMemo& process_chain_view_memo() {
  static ChainViewMemo memo;
  return memo;
}

}  // namespace dax::desktop
