#include "main/explorer/chain_index.hpp"

#include <algorithm>
#include <iterator>
#include <thread>
#include <tuple>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_extension.hpp"
#include "main/explorer/document.hpp"
#include "platform/memory.hpp"
#include "util/integer.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {
namespace {

std::vector<Hash256> block_hashes_of(std::span<const Block> blocks) {
  std::vector<Hash256> hashes;
  hashes.reserve(blocks.size());
  for (const Block& block : blocks) hashes.push_back(block_header_hash(block.header));
  return hashes;
}

std::vector<Hash256> txids_of(std::span<const Transaction> txs) {
  std::vector<Hash256> txids;
  txids.reserve(txs.size());
  for (const Transaction& tx : txs) txids.push_back(transaction_id(tx));
  return txids;
}

constexpr auto kByHash = [](const auto& a, const auto& b) { return a.hash < b.hash; };

// The hashes from `from` on, with their places, by hash.
template <typename HashAt>
std::vector<HashAt> sorted_by_hash(const std::vector<Hash256>& hashes, std::size_t from = 0) {
  std::vector<HashAt> sorted;
  sorted.reserve(hashes.size() - from);
  for (std::size_t i = from; i < hashes.size(); ++i) sorted.push_back(HashAt{hashes[i], static_cast<std::uint32_t>(i)});
  // Stable: the first of equal hashes is the lowest height or position.
  std::stable_sort(sorted.begin(), sorted.end(), kByHash);
  return sorted;
}

// `shorter`'s entries and those of the hashes above them, by hash; a merge
// takes equal hashes from `shorter` first, so the lowest place stays first.
template <typename HashAt>
std::vector<HashAt> extended_by_hash(const std::vector<HashAt>& shorter, const std::vector<Hash256>& hashes) {
  const std::vector<HashAt> added = sorted_by_hash<HashAt>(hashes, shorter.size());
  std::vector<HashAt> all;
  all.reserve(hashes.size());
  std::merge(shorter.begin(), shorter.end(), added.begin(), added.end(), std::back_inserter(all), kByHash);
  return all;
}

template <typename HashAt>
std::optional<std::uint32_t> first_at(const std::vector<HashAt>& sorted, const Hash256& hash) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), hash,
                                   [](const HashAt& e, const Hash256& h) { return e.hash < h; });
  if (it == sorted.end() || it->hash != hash) return std::nullopt;
  return it->at;
}

std::uint32_t row_height(const AddressHistory& history, const AddressHistory::Row& row) {
  const AddressOutput& out = history.outputs[row.output];
  return row.is_spend ? out.spender->height : out.place.height;
}

// Rows and unspent outputs in the order the document lists them: chain order,
// then stably by height, highest first.
void order_address_history(AddressHistory& history) {
  for (std::uint32_t k = 0; k < history.outputs.size(); ++k) {
    const AddressOutput& out = history.outputs[k];
    history.received_atoms = add_saturating(history.received_atoms, out.value_atoms);
    if (out.spender) {
      history.spent_atoms = add_saturating(history.spent_atoms, out.value_atoms);
      history.rows.push_back({k, true});
    } else {
      history.unspent_atoms = add_saturating(history.unspent_atoms, out.value_atoms);
      history.unspent.push_back(k);
    }
    history.rows.push_back({k, false});
  }
  std::stable_sort(history.rows.begin(), history.rows.end(),
                   [&](const AddressHistory::Row& a, const AddressHistory::Row& b) {
                     return row_height(history, a) > row_height(history, b);
                   });
  std::stable_sort(history.unspent.begin(), history.unspent.end(), [&](std::uint32_t a, std::uint32_t b) {
    return history.outputs[a].place.height > history.outputs[b].place.height;
  });
}

template <typename Visit>
void each_paying_output(std::span<const Block> blocks, std::size_t from_height, const TxidTable& txids,
                        const OutpointIndex& outpoints, Visit visit) {
  for (std::size_t h = from_height; h < blocks.size(); ++h) {
    const auto& txs = blocks[h].transactions;
    for (std::size_t i = 0; i < txs.size(); ++i) {
      const TxPlace place{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(i)};
      const auto latest = outpoints.last_place(txids.at(h, i));
      if (latest->height != place.height || latest->position != place.position) continue;
      for (std::size_t v = 0; v < txs[i].outputs.size(); ++v) {
        const auto key_hash = p2pkh_key_hash(txs[i].outputs[v].script_pubkey);
        if (!key_hash) continue;
        const auto vout = static_cast<std::uint32_t>(v);
        visit(*key_hash, AddressOutput{place, vout, txs[i].outputs[v].value,
                                       outpoints.find_spender(OutPoint{txids.at(h, i), vout})});
      }
    }
  }
}

std::map<Hash160, std::shared_ptr<const AddressHistory>> address_histories(std::span<const Block> blocks,
                                                                           const TxidTable& txids,
                                                                           const OutpointIndex& outpoints) {
  std::map<Hash160, AddressHistory> histories;
  each_paying_output(blocks, 0, txids, outpoints, [&](const Hash160& key_hash, const AddressOutput& out) {
    histories[key_hash].outputs.push_back(out);
  });
  std::map<Hash160, std::shared_ptr<const AddressHistory>> shared;
  for (auto& [key_hash, history] : histories) {
    order_address_history(history);
    shared.emplace_hint(shared.end(), key_hash, std::make_shared<const AddressHistory>(std::move(history)));
  }
  return shared;
}

// What the blocks above a shorter index do to one address: outputs it had
// that they spend (by index into its outputs) and outputs they pay it.
struct AddressGrowth {
  std::vector<std::uint32_t> newly_spent;
  std::vector<TxPlace> spenders;  // of newly_spent, one each
  std::vector<AddressOutput> added;
};

// Where an output of the history sits in its outputs, which are in chain
// order: by height, position, then vout.
std::optional<std::uint32_t> output_position(const AddressHistory& history, const OutputFacts& facts) {
  const auto key = [](const AddressOutput& out) { return std::tuple(out.place.height, out.place.position, out.vout); };
  const auto wanted = std::tuple(facts.height, facts.position, facts.vout);
  const auto at = std::lower_bound(history.outputs.begin(), history.outputs.end(), wanted,
                                   [&](const AddressOutput& out, const auto& w) { return key(out) < w; });
  if (at == history.outputs.end() || key(*at) != wanted) return std::nullopt;
  return static_cast<std::uint32_t>(at - history.outputs.begin());
}

// The history of `shorter` with `growth` on top, as order_address_history
// would order the whole: every new row and unspent output is higher than
// every old one, so the new ones come first in their own order and the old
// ones keep theirs.
AddressHistory grown_history(const AddressHistory* shorter, AddressGrowth& growth) {
  AddressHistory history = shorter != nullptr ? *shorter : AddressHistory{};
  const auto first_added = static_cast<std::uint32_t>(history.outputs.size());
  for (std::size_t s = 0; s < growth.newly_spent.size(); ++s)
    history.outputs[growth.newly_spent[s]].spender = growth.spenders[s];
  for (const AddressOutput& out : growth.added) history.outputs.push_back(out);
  std::vector<AddressHistory::Row> rows;
  for (const std::uint32_t k : growth.newly_spent) rows.push_back({k, true});
  std::vector<std::uint32_t> unspent;
  for (std::uint32_t k = first_added; k < history.outputs.size(); ++k) {
    const AddressOutput& out = history.outputs[k];
    history.received_atoms = add_saturating(history.received_atoms, out.value_atoms);
    if (out.spender) {
      rows.push_back({k, true});
    } else {
      unspent.push_back(k);
    }
    rows.push_back({k, false});
  }
  // By height, highest first; among equals, chain order: by output, a spend
  // before its receipt.
  std::sort(rows.begin(), rows.end(), [&](const AddressHistory::Row& a, const AddressHistory::Row& b) {
    const std::uint32_t ha = row_height(history, a);
    const std::uint32_t hb = row_height(history, b);
    if (ha != hb) return ha > hb;
    if (a.output != b.output) return a.output < b.output;
    return a.is_spend && !b.is_spend;
  });
  std::sort(unspent.begin(), unspent.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ha = history.outputs[a].place.height;
    const std::uint32_t hb = history.outputs[b].place.height;
    return ha != hb ? ha > hb : a < b;
  });
  rows.insert(rows.end(), history.rows.begin(), history.rows.end());
  history.rows = std::move(rows);

  std::sort(growth.newly_spent.begin(), growth.newly_spent.end());
  const auto was_unspent_now_spent = [&](std::uint32_t k) {
    return std::binary_search(growth.newly_spent.begin(), growth.newly_spent.end(), k);
  };
  for (const std::uint32_t k : history.unspent)
    if (!was_unspent_now_spent(k)) unspent.push_back(k);
  history.unspent = std::move(unspent);

  // A saturating sum of amounts is the sum capped, whatever the order, so the
  // shorter one's sums take the new amounts on top; only the unspent sum
  // loses amounts, and is summed anew then.
  for (const std::uint32_t k : growth.newly_spent)
    history.spent_atoms = add_saturating(history.spent_atoms, history.outputs[k].value_atoms);
  for (std::uint32_t k = first_added; k < history.outputs.size(); ++k) {
    const AddressOutput& out = history.outputs[k];
    if (out.spender) history.spent_atoms = add_saturating(history.spent_atoms, out.value_atoms);
  }
  if (!growth.newly_spent.empty()) history.unspent_atoms = 0;
  for (const std::uint32_t k : history.unspent)
    if (k >= first_added || !growth.newly_spent.empty())
      history.unspent_atoms = add_saturating(history.unspent_atoms, history.outputs[k].value_atoms);
  return history;
}

}  // namespace

namespace {

std::uint64_t supply_of(const ChainState& state) {
  std::uint64_t supply = 0;
  for (const auto& [outpoint, coin] : state.utxos) supply = add_saturating(supply, coin.tx_out.value);
  return supply;
}

std::uint64_t confirmed_txs_of(std::span<const Block> blocks, std::uint64_t below = 0) {
  std::uint64_t count = below;
  for (const Block& block : blocks) count = add_saturating(count, block.transactions.size());
  return count;
}

std::optional<ChainWork> work_of(std::span<const Block> blocks) {
  auto work = chain_work(blocks);
  if (!work.ok()) return std::nullopt;
  return std::move(work).value();
}

ChainTotals totals_of(const ChainState& state, std::uint64_t confirmed_txs, const std::optional<ChainWork>& work) {
  ChainTotals totals;
  totals.confirmed_txs = confirmed_txs;
  totals.supply_atoms = supply_of(state);
  if (work) totals.total_work_hex = chain_work_hex(*work);
  return totals;
}

// Whether `blocks` may be the blocks of `shorter` with more on top: more of
// them, and the same header at the shorter tip, which decides it for
// validated chains. An index is built of whatever state it is given, so the
// whole blocks are compared too, by same_blocks.
bool may_extend(std::span<const Block> shorter, std::span<const Block> blocks) {
  return !shorter.empty() && blocks.size() > shorter.size() && extends_chain(blocks, shorter);
}

bool same_blocks(std::span<const Block> shorter, std::span<const Block> blocks) {
  return std::equal(shorter.begin(), shorter.end(), blocks.begin());
}

// Whether the blocks above `shorter` only add to what it indexed: none of
// their transactions repeats a txid, and none of their inputs spends an
// output spent before or spent twice among them. Then every lookup of the
// shorter index keeps its answer in the longer one, outputs they spend apart.
bool only_adds(const OutpointIndex& shorter, std::span<const Block> blocks, std::size_t from_height,
               const TxidTable& txids) {
  std::vector<Hash256> added_txids;
  std::vector<OutPoint> spent;
  const OutPoint null = null_outpoint();
  for (std::size_t h = from_height; h < blocks.size(); ++h) {
    for (const Hash256& txid : txids.block(h)) {
      if (shorter.first_place(txid)) return false;
      added_txids.push_back(txid);
    }
    for (const Transaction& tx : blocks[h].transactions)
      for (const TxIn& in : tx.inputs) {
        if (in.previous_output == null) continue;
        if (shorter.find_spender(in.previous_output)) return false;
        spent.push_back(in.previous_output);
      }
  }
  std::sort(added_txids.begin(), added_txids.end());
  std::sort(spent.begin(), spent.end());
  return std::adjacent_find(added_txids.begin(), added_txids.end()) == added_txids.end() &&
         std::adjacent_find(spent.begin(), spent.end()) == spent.end();
}

}  // namespace

ChainTotals chain_totals(const ChainState& state) {
  return totals_of(state, confirmed_txs_of(state.blocks), work_of(state.blocks));
}

ChainIndex::ChainIndex(const NodeConfig& config, std::shared_ptr<const ChainState> state)
    : config_(clone_node_config(config)),
      state_(std::move(state)),
      block_hashes_(block_hashes_of(state_->blocks)),
      txids_(state_->blocks),
      mempool_txids_(txids_of(state_->mempool)),
      blocks_by_hash_(sorted_by_hash<HashAt>(block_hashes_)),
      mempool_by_txid_(sorted_by_hash<HashAt>(mempool_txids_)),
      outpoints_(state_->blocks, txids_),
      addresses_(address_histories(state_->blocks, txids_, outpoints_)),
      kns_registry_(build_kns_registry(config_, state_->blocks)),
      work_(work_of(state_->blocks)),
      totals_(totals_of(*state_, confirmed_txs_of(state_->blocks), work_)),
      indexed_blocks_(state_->blocks.size()) {}

ChainIndex::ChainIndex(const ChainIndex& shorter, std::shared_ptr<const ChainState> state, TxidTable txids)
    : config_(clone_node_config(shorter.config_)),
      state_(std::move(state)),
      block_hashes_(shorter.block_hashes_),
      txids_(std::move(txids)),
      mempool_txids_(txids_of(state_->mempool)),
      mempool_by_txid_(sorted_by_hash<HashAt>(mempool_txids_)),
      outpoints_(shorter.outpoints_, state_->blocks, txids_),
      kns_registry_(shorter.kns_registry_),
      work_(shorter.work_),
      indexed_blocks_(state_->blocks.size() - shorter.blocks().size()) {
  const std::size_t from = shorter.blocks().size();
  const std::span<const Block> added = blocks().subspan(from);
  for (const Block& block : added) block_hashes_.push_back(block_header_hash(block.header));
  blocks_by_hash_ = extended_by_hash(shorter.blocks_by_hash_, block_hashes_);
  addresses_ = grown_addresses(shorter, from);
  // A failure stays the failure of the first block that fails.
  if (kns_registry_.ok()) {
    for (std::size_t h = std::max<std::size_t>(from, 1); h < state_->blocks.size(); ++h) {
      if (Status added_block =
              add_kns_block(kns_registry_.value(), state_->blocks[h], static_cast<std::uint32_t>(h), config_);
          !added_block.ok()) {
        kns_registry_ = std::move(added_block).error();
        break;
      }
    }
  }
  if (work_) {
    if (auto more = work_of(added)) {
      *work_ += *more;
    } else {
      work_.reset();
    }
  }
  // The supply is summed beside this by build().
  totals_.confirmed_txs = confirmed_txs_of(added, shorter.totals_.confirmed_txs);
  if (work_) totals_.total_work_hex = chain_work_hex(*work_);
}

std::shared_ptr<const ChainIndex> ChainIndex::build(const NodeConfig& config, std::shared_ptr<const ChainState> state,
                                                    const ChainIndex* shorter) {
  if (shorter != nullptr && shorter->config_ == config && may_extend(shorter->blocks(), state->blocks)) {
    // The comparison of the whole blocks and the sum over the unspent outputs
    // each run beside the growth, which reads the new state's blocks only
    // above the shorter one's and is thrown away when the blocks differ.
    bool same = false;
    std::uint64_t supply = 0;
    std::unique_ptr<ChainIndex> grown;
    {
      const std::jthread compare([&] { same = same_blocks(shorter->blocks(), state->blocks); });
      const std::jthread sum([&] { supply = supply_of(*state); });
      TxidTable txids = shorter->txids_;
      const std::size_t from = shorter->blocks().size();
      txids.append(std::span<const Block>(state->blocks).subspan(from));
      if (only_adds(shorter->outpoints_, state->blocks, from, txids))
        grown.reset(new ChainIndex(*shorter, state, std::move(txids)));
    }
    if (same && grown) {
      grown->totals_.supply_atoms = supply;
      return std::shared_ptr<const ChainIndex>(std::move(grown));
    }
  }
  return std::make_shared<const ChainIndex>(config, std::move(state));
}

ChainIndex::AddressMap ChainIndex::grown_addresses(const ChainIndex& shorter, std::size_t from) const {
  std::map<Hash160, AddressGrowth> growths;
  each_paying_output(blocks(), from, txids_, outpoints_, [&](const Hash160& key_hash, const AddressOutput& out) {
    growths[key_hash].added.push_back(out);
  });
  // Outputs of the shorter index that the new blocks spend; each is spent
  // there once and was unspent before (see only_adds).
  const OutPoint null = null_outpoint();
  for (std::size_t h = from; h < blocks().size(); ++h) {
    const auto& txs = blocks()[h].transactions;
    for (std::size_t i = 0; i < txs.size(); ++i)
      for (const TxIn& in : txs[i].inputs) {
        if (in.previous_output == null) continue;
        const auto facts = shorter.outpoints_.find_output(in.previous_output);
        if (!facts || !facts->key_hash) continue;
        const AddressHistory* history = shorter.address_history(*facts->key_hash);
        const auto k = history != nullptr ? output_position(*history, *facts) : std::nullopt;
        if (!k) continue;
        AddressGrowth& growth = growths[*facts->key_hash];
        growth.newly_spent.push_back(*k);
        growth.spenders.push_back(TxPlace{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(i)});
      }
  }
  AddressMap addresses = shorter.addresses_;
  for (auto& [key_hash, growth] : growths)
    addresses[key_hash] =
        std::make_shared<const AddressHistory>(grown_history(shorter.address_history(key_hash), growth));
  return addresses;
}

std::optional<std::uint32_t> ChainIndex::find_block(const Hash256& hash) const {
  return first_at(blocks_by_hash_, hash);
}

std::optional<std::size_t> ChainIndex::find_mempool_transaction(const Hash256& txid) const {
  return first_at(mempool_by_txid_, txid);
}

const AddressHistory* ChainIndex::address_history(const Hash160& key_hash) const {
  const auto it = addresses_.find(key_hash);
  return it == addresses_.end() ? nullptr : it->second.get();
}

std::shared_ptr<ChainIndexCache::Entry> ChainIndexCache::entry_for(const NodeConfig& config,
                                                                   const std::shared_ptr<const ChainState>& state,
                                                                   std::shared_ptr<Entry>& pushed_out) {
  auto matches = [&](const std::shared_ptr<Entry>& entry) {
    return entry && entry->state == state && entry->config == config;
  };
  std::lock_guard<std::mutex> guard(mutex_);
  if (matches(latest_)) return latest_;
  // A request that loaded just before the file changed still finds its
  // index, and does not push out the newer one.
  if (matches(before_)) return before_;
  auto entry = std::make_shared<Entry>();
  entry->config = clone_node_config(config);
  entry->state = state;
  if (latest_ && latest_->config == config) entry->shorter = latest_;
  pushed_out = std::move(before_);
  before_ = std::move(latest_);
  latest_ = entry;
  return entry;
}

void ChainIndexCache::build(Entry& entry) {
  std::call_once(entry.built, [&] {
    // The shorter entry's index is read only once its build is done: call_once
    // waits for one in progress and orders its writes before the read.
    const ChainIndex* shorter = nullptr;
    if (entry.shorter) {
      build(*entry.shorter);
      shorter = entry.shorter->index.get();
    }
    entry.index = ChainIndex::build(entry.config, entry.state, shorter);
    entry.shorter.reset();
  });
}

bool ChainIndexCache::held_only_here(const std::shared_ptr<Entry>& entry) {
  // One hold of the entry (the cache's), so no build is under way and its
  // index is written; the state is held by the entry and by its index.
  return entry.use_count() == 1 && entry->index.use_count() == 1 && entry->state.use_count() == 2;
}

std::shared_ptr<const ChainIndex> ChainIndexCache::index_for(const NodeConfig& config,
                                                             std::shared_ptr<const ChainState> state) {
  std::shared_ptr<Entry> pushed_out;
  const std::shared_ptr<Entry> entry = entry_for(config, state, pushed_out);
  // Built outside the cache's lock, so requests for another state need not wait.
  build(*entry);
  // The one before the latest is kept for requests that loaded its state
  // before the file changed. Once nothing else holds that state, no request
  // can ask for it again (the loader hands out a newer one), so it goes now
  // rather than at the next change: otherwise the next load would be made
  // beside two states and indexes instead of one.
  std::shared_ptr<Entry> unheld;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (before_ && held_only_here(before_)) unheld = std::move(before_);
  }
  // Let go of only after the build, so that freeing them does not contend
  // with the build for the allocator.
  if (pushed_out) releaser_.release(std::move(pushed_out));
  if (unheld) releaser_.release(std::move(unheld));
  return entry->index;
}

Releaser::Releaser() : thread_([this] { run(); }) {}

Releaser::~Releaser() {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Releaser::release(std::shared_ptr<const void> held) {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(std::move(held));
  }
  wake_.notify_one();
}

void Releaser::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    std::vector<std::shared_ptr<const void>> taken;
    taken.swap(queue_);
    if (taken.empty() && stopping_) return;
    // Dropped outside the lock: a release meanwhile need not wait for it.
    lock.unlock();
    taken.clear();
    // The heap keeps what is freed (bound_allocator_for_reader); between
    // changes the process holds one state and index, not the room of two.
    platform::release_free_memory();
    lock.lock();
  }
}

std::uint32_t RequestChain::tip_height() const { return tip_height_of(index_->blocks()); }

}  // namespace dax::explorer
