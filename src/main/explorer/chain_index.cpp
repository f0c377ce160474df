#include "main/explorer/chain_index.hpp"

#include <algorithm>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "main/explorer/document.hpp"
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

TxidTable txid_table_of(std::span<const Block> blocks) {
  TxidTable table;
  table.reserve(blocks.size());
  for (const Block& block : blocks) table.push_back(txids_of(block.transactions));
  return table;
}

template <typename HashAt>
std::vector<HashAt> sorted_by_hash(const std::vector<Hash256>& hashes) {
  std::vector<HashAt> sorted;
  sorted.reserve(hashes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) sorted.push_back(HashAt{hashes[i], static_cast<std::uint32_t>(i)});
  // Stable: the first of equal hashes is the lowest height or position.
  std::stable_sort(sorted.begin(), sorted.end(), [](const HashAt& a, const HashAt& b) { return a.hash < b.hash; });
  return sorted;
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

std::map<Hash160, AddressHistory> address_histories(std::span<const Block> blocks, const TxidTable& txids,
                                                    const OutpointIndex& outpoints) {
  std::map<Hash160, AddressHistory> histories;
  for (std::size_t h = 0; h < blocks.size(); ++h) {
    const auto& txs = blocks[h].transactions;
    for (std::size_t i = 0; i < txs.size(); ++i) {
      const TxPlace place{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(i)};
      const auto latest = outpoints.last_place(txids[h][i]);
      if (latest->height != place.height || latest->position != place.position) continue;
      for (std::size_t v = 0; v < txs[i].outputs.size(); ++v) {
        const auto key_hash = p2pkh_key_hash(txs[i].outputs[v].script_pubkey);
        if (!key_hash) continue;
        const auto vout = static_cast<std::uint32_t>(v);
        histories[*key_hash].outputs.push_back(
            AddressOutput{place, vout, txs[i].outputs[v].value, outpoints.find_spender(OutPoint{txids[h][i], vout})});
      }
    }
  }
  for (auto& [key_hash, history] : histories) order_address_history(history);
  return histories;
}

}  // namespace

ChainTotals chain_totals(const ChainState& state) {
  ChainTotals totals;
  for (const Block& block : state.blocks)
    totals.confirmed_txs = add_saturating(totals.confirmed_txs, block.transactions.size());
  for (const auto& [outpoint, coin] : state.utxos)
    totals.supply_atoms = add_saturating(totals.supply_atoms, coin.tx_out.value);
  if (auto work = chain_work(state.blocks); work.ok()) totals.total_work_hex = chain_work_hex(work.value());
  return totals;
}

ChainIndex::ChainIndex(const NodeConfig& config, std::shared_ptr<const ChainState> state)
    : config_(clone_node_config(config)),
      state_(std::move(state)),
      block_hashes_(block_hashes_of(state_->blocks)),
      txids_(txid_table_of(state_->blocks)),
      mempool_txids_(txids_of(state_->mempool)),
      blocks_by_hash_(sorted_by_hash<HashAt>(block_hashes_)),
      mempool_by_txid_(sorted_by_hash<HashAt>(mempool_txids_)),
      outpoints_(state_->blocks, txids_),
      addresses_(address_histories(state_->blocks, txids_, outpoints_)),
      kns_registry_(build_kns_registry(config_, state_->blocks)),
      totals_(chain_totals(*state_)) {}

std::optional<std::uint32_t> ChainIndex::find_block(const Hash256& hash) const {
  return first_at(blocks_by_hash_, hash);
}

std::optional<std::size_t> ChainIndex::find_mempool_transaction(const Hash256& txid) const {
  return first_at(mempool_by_txid_, txid);
}

const AddressHistory* ChainIndex::address_history(const Hash160& key_hash) const {
  const auto it = addresses_.find(key_hash);
  return it == addresses_.end() ? nullptr : &it->second;
}

std::shared_ptr<ChainIndexCache::Entry> ChainIndexCache::entry_for(const NodeConfig& config,
                                                                   const std::shared_ptr<const ChainState>& state) {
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
  before_ = std::move(latest_);
  latest_ = entry;
  return entry;
}

std::shared_ptr<const ChainIndex> ChainIndexCache::index_for(const NodeConfig& config,
                                                             std::shared_ptr<const ChainState> state) {
  const std::shared_ptr<Entry> entry = entry_for(config, state);
  // Built outside the cache's lock, so requests for another state need not wait.
  std::call_once(entry->built, [&] { entry->index = std::make_shared<const ChainIndex>(config, std::move(state)); });
  return entry->index;
}

std::uint32_t RequestChain::tip_height() const { return tip_height_of(index_->blocks()); }

}  // namespace dax::explorer
