/*
 * Indexes the confirmed chain by txid and by outpoint, then answers lookups by binary search.
 * TxidTable computes the txids once; OutpointIndex pairs them with places in the chain and reads
 * amounts and scripts back from the blocks when asked. A longer chain can reuse the entries of a
 * shorter one by sorting just the new blocks' entries and merging. The lookups depend on two
 * things: entries sorted by key, and equal keys left in chain order.
 */
#include "main/explorer/outpoint_index.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {

namespace {

// The comparisons look at the key alone. Leaving the place out is what lets the stable sort and
// the merge keep chain order among equal keys.
constexpr auto kByTxid = [](const auto& a, const auto& b) { return a.txid < b.txid; };
constexpr auto kByOutpoint = [](const auto& a, const auto& b) { return a.outpoint < b.outpoint; };

template <typename Entry, typename Less>
void sort_in_chain_order(std::vector<Entry>& entries, Less less) {
  // Stable: among equal keys the chain order stays, so the first one is the
  // earliest and the last one the latest.
  std::stable_sort(entries.begin(), entries.end(), less);
}

// `older` and `newer` each sorted; every entry of `newer` comes later in chain
// order than every entry of `older`. std::merge takes equal keys from the
// first range first, so the chain order among them stays.
template <typename Entry, typename Less>
std::vector<Entry> merged(const std::vector<Entry>& older, const std::vector<Entry>& newer, Less less) {
  std::vector<Entry> all;
  all.reserve(older.size() + newer.size());
  std::merge(older.begin(), older.end(), newer.begin(), newer.end(), std::back_inserter(all), less);
  return all;
}

}  // namespace

void TxidTable::append(std::span<const Block> blocks) {
  for (const Block& block : blocks) {
    // The start is noted before the block's txids are added. Blocks of 2 and 3 transactions give
    // starts 0 and 2, so block(0) covers entries 0 to 1 and block(1) covers 2 to 4. A further
    // append carries on from there.
    block_starts_.push_back(txids_.size());
    for (const Transaction& tx : block.transactions) txids_.push_back(transaction_id(tx));
  }
}

std::span<const Hash256> TxidTable::block(std::size_t height) const {
  const std::size_t start = block_starts_.at(height);
  // The last block has no following start, so it ends where the flat array ends.
  const std::size_t end = height + 1 < block_starts_.size() ? block_starts_[height + 1] : txids_.size();
  return std::span<const Hash256>(txids_).subspan(start, end - start);
}

const Hash256& TxidTable::at(std::size_t height, std::size_t position) const {
  const std::span<const Hash256> txids = block(height);
  // Indexing a span is unchecked, and without this test a position too large would not be
  // reported.
  if (position >= txids.size()) throw std::out_of_range("txid position");
  return txids[position];
}

void OutpointIndex::add_blocks(std::size_t from_height, std::vector<TxEntry>& txs,
                               std::vector<SpendEntry>& spends) const {
  // A coinbase input carries the null outpoint and spends no output. Recorded as spends, these
  // inputs would all pile up under one key.
  const OutPoint null = null_outpoint();
  for (std::size_t h = from_height; h < blocks_.size(); ++h) {
    const auto& block_txs = blocks_[h].transactions;
    for (std::size_t i = 0; i < block_txs.size(); ++i) {
      const TxPlace place{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(i)};
      // Heights are absolute even when starting above 0, so the table must cover the whole chain
      // and not just the added blocks.
      txs.push_back(TxEntry{txids_.at(h, i), place});
      for (const TxIn& in : block_txs[i].inputs)
        if (in.previous_output != null) spends.push_back(SpendEntry{in.previous_output, place});
    }
  }
}

OutpointIndex::OutpointIndex(std::span<const Block> blocks, const TxidTable& txids) : blocks_(blocks), txids_(txids) {
  // Counting first lets both vectors be allocated once. The input count is an upper limit, as null
  // outpoints are left out later.
  std::size_t tx_count = 0;
  std::size_t input_count = 0;
  for (const Block& block : blocks)
    for (const Transaction& tx : block.transactions) {
      ++tx_count;
      input_count += tx.inputs.size();
    }
  txs_.reserve(tx_count);
  spends_.reserve(input_count);
  add_blocks(0, txs_, spends_);
  sort_in_chain_order(txs_, kByTxid);
  sort_in_chain_order(spends_, kByOutpoint);
}

OutpointIndex::OutpointIndex(const OutpointIndex& shorter, std::span<const Block> blocks, const TxidTable& txids)
    : blocks_(blocks), txids_(txids) {
  std::vector<TxEntry> txs;
  std::vector<SpendEntry> spends;
  // With 100 blocks in `shorter` and 103 here, heights 100 to 102 are scanned. The added entries
  // are therefore all later than the copied ones, which `merged` requires. The shared blocks are
  // not compared, so after a reorganization below that point the copied entries would be wrong.
  add_blocks(shorter.blocks_.size(), txs, spends);
  sort_in_chain_order(txs, kByTxid);
  sort_in_chain_order(spends, kByOutpoint);
  txs_ = merged(shorter.txs_, txs, kByTxid);
  spends_ = merged(shorter.spends_, spends, kByOutpoint);
}

std::optional<TxPlace> OutpointIndex::first_place(const Hash256& txid) const {
  // lower_bound stops at the first of equal txids, which is the earliest. For a txid at heights 5
  // and 9 this finds 5, and last_place finds 9.
  const auto at =
      std::lower_bound(txs_.begin(), txs_.end(), txid, [](const TxEntry& e, const Hash256& id) { return e.txid < id; });
  if (at == txs_.end() || at->txid != txid) return std::nullopt;
  return at->place;
}

std::optional<TxPlace> OutpointIndex::last_place(const Hash256& txid) const {
  // upper_bound lands one past the last equal entry, so the candidate is the one before it. The
  // test against begin() must come first, since nothing precedes the first entry.
  const auto after =
      std::upper_bound(txs_.begin(), txs_.end(), txid, [](const Hash256& id, const TxEntry& e) { return id < e.txid; });
  if (after == txs_.begin() || std::prev(after)->txid != txid) return std::nullopt;
  return std::prev(after)->place;
}

std::optional<OutputFacts> OutpointIndex::find_output(const OutPoint& outpoint) const {
  const auto at = last_place(outpoint.txid);
  if (!at) return std::nullopt;
  // Places were recorded from these same blocks, so they need no range check. The output number
  // comes from the caller and does.
  const Transaction& tx = blocks_[at->height].transactions[at->position];
  if (outpoint.vout >= tx.outputs.size()) return std::nullopt;
  const TxOut& out = tx.outputs[outpoint.vout];
  OutputFacts facts;
  facts.txid = outpoint.txid;
  facts.key_hash = p2pkh_key_hash(out.script_pubkey);
  facts.value_atoms = out.value;
  facts.vout = outpoint.vout;
  facts.height = at->height;
  facts.position = at->position;
  // The coinbase is the first transaction of its block.
  facts.is_coinbase = at->position == 0;
  return facts;
}

std::optional<TxPlace> OutpointIndex::find_spender(const OutPoint& outpoint) const {
  const auto after = std::upper_bound(spends_.begin(), spends_.end(), outpoint,
                                      [](const OutPoint& o, const SpendEntry& e) { return o < e.outpoint; });
  if (after == spends_.begin() || std::prev(after)->outpoint != outpoint) return std::nullopt;
  return std::prev(after)->place;
}

std::optional<SpendFacts> OutpointIndex::find_spend(const OutPoint& outpoint) const {
  const auto by = find_spender(outpoint);
  if (!by) return std::nullopt;
  // The entry holds just the spender's place; its txid is fetched from the table.
  return SpendFacts{txids_.at(by->height, by->position), by->height};
}

std::string address_text(const NodeConfig& config, const Hash160& key_hash) {
  return fmt_address(Address{config.network.address_prefix, key_hash});
}

std::string outpoint_string(const Hash256& txid, std::uint64_t vout) {
  return fmt::format("{}:{}", fmt_hash_hex(txid), vout);
}

std::optional<Hash256> hash_from_text(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Hash256 hash{};
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // The first digit of a pair fills the high half of the byte: "a3" sets 0xa0, then adds 3 to
    // make 0xa3. This relies on the hash starting as zeros.
    hash[i / 2] = static_cast<std::uint8_t>(hash[i / 2] | (i % 2 == 0 ? digit << 4 : digit));
  }
  return hash;
}

}  // namespace dax::explorer
