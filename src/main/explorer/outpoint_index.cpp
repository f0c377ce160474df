#include "main/explorer/outpoint_index.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {

OutpointIndex::OutpointIndex(std::span<const Block> blocks, const TxidTable& txids) : blocks_(blocks), txids_(txids) {
  std::size_t tx_count = 0;
  std::size_t input_count = 0;
  for (const Block& block : blocks)
    for (const Transaction& tx : block.transactions) {
      ++tx_count;
      input_count += tx.inputs.size();
    }
  txs_.reserve(tx_count);
  spends_.reserve(input_count);
  const OutPoint null = null_outpoint();
  for (std::size_t h = 0; h < blocks.size(); ++h) {
    const auto& txs = blocks[h].transactions;
    for (std::size_t i = 0; i < txs.size(); ++i) {
      const TxPlace place{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(i)};
      txs_.push_back(TxEntry{txids[h][i], place});
      for (const TxIn& in : txs[i].inputs)
        if (in.previous_output != null) spends_.push_back(SpendEntry{in.previous_output, place});
    }
  }
  // Stable: among equal keys the chain order stays, so the first one is the
  // earliest and the last one the latest.
  std::stable_sort(txs_.begin(), txs_.end(), [](const TxEntry& a, const TxEntry& b) { return a.txid < b.txid; });
  std::stable_sort(spends_.begin(), spends_.end(),
                   [](const SpendEntry& a, const SpendEntry& b) { return a.outpoint < b.outpoint; });
}

std::optional<TxPlace> OutpointIndex::first_place(const Hash256& txid) const {
  const auto at =
      std::lower_bound(txs_.begin(), txs_.end(), txid, [](const TxEntry& e, const Hash256& id) { return e.txid < id; });
  if (at == txs_.end() || at->txid != txid) return std::nullopt;
  return at->place;
}

std::optional<TxPlace> OutpointIndex::last_place(const Hash256& txid) const {
  const auto after =
      std::upper_bound(txs_.begin(), txs_.end(), txid, [](const Hash256& id, const TxEntry& e) { return id < e.txid; });
  if (after == txs_.begin() || std::prev(after)->txid != txid) return std::nullopt;
  return std::prev(after)->place;
}

std::optional<OutputFacts> OutpointIndex::find_output(const OutPoint& outpoint) const {
  const auto at = last_place(outpoint.txid);
  if (!at) return std::nullopt;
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
  return SpendFacts{txids_[by->height][by->position], by->height};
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
    hash[i / 2] = static_cast<std::uint8_t>(hash[i / 2] | (i % 2 == 0 ? digit << 4 : digit));
  }
  return hash;
}

}  // namespace dax::explorer
