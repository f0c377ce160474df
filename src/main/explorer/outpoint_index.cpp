#include "main/explorer/outpoint_index.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "main/explorer/document.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {

std::uint32_t RequestChain::tip_height() const { return tip_height_of(state_.blocks); }

const Hash256& RequestChain::block_hash(std::size_t height) {
  if (!have_block_hashes_) {
    block_hashes_.reserve(state_.blocks.size());
    for (const Block& block : state_.blocks) block_hashes_.push_back(block_header_hash(block.header));
    have_block_hashes_ = true;
  }
  return block_hashes_.at(height);
}

const Hash256& RequestChain::txid(std::size_t height, std::size_t position) {
  if (!have_txids_) {
    txids_.resize(state_.blocks.size());
    for (std::size_t h = 0; h < state_.blocks.size(); ++h) {
      const auto& txs = state_.blocks[h].transactions;
      txids_[h].reserve(txs.size());
      for (const Transaction& tx : txs) txids_[h].push_back(transaction_id(tx));
    }
    have_txids_ = true;
  }
  return txids_.at(height).at(position);
}

const OutpointIndex& RequestChain::outpoint_index() {
  if (!index_) index_.emplace(*this);
  return *index_;
}

OutpointIndex::OutpointIndex(RequestChain& chain) : chain_(chain) {
  std::size_t tx_count = 0;
  std::size_t input_count = 0;
  for (const Block& block : chain.blocks())
    for (const Transaction& tx : block.transactions) {
      ++tx_count;
      input_count += tx.inputs.size();
    }
  txs_.reserve(tx_count);
  spends_.reserve(input_count);
  const OutPoint null = null_outpoint();
  for (std::size_t h = 0; h < chain.blocks().size(); ++h) {
    const auto& txs = chain.blocks()[h].transactions;
    const auto height = static_cast<std::uint32_t>(h);
    for (std::size_t i = 0; i < txs.size(); ++i) {
      const auto position = static_cast<std::uint32_t>(i);
      txs_.push_back(TxEntry{chain.txid(h, i), height, position});
      for (const TxIn& in : txs[i].inputs)
        if (in.previous_output != null) spends_.push_back(SpendEntry{in.previous_output, height, position});
    }
  }
  // Stable: among equal keys the chain order stays, so the last one is the latest.
  std::stable_sort(txs_.begin(), txs_.end(), [](const TxEntry& a, const TxEntry& b) { return a.txid < b.txid; });
  std::stable_sort(spends_.begin(), spends_.end(),
                   [](const SpendEntry& a, const SpendEntry& b) { return a.outpoint < b.outpoint; });
}

std::optional<OutputFacts> OutpointIndex::find_output(const OutPoint& outpoint) const {
  const auto after = std::upper_bound(txs_.begin(), txs_.end(), outpoint.txid,
                                      [](const Hash256& txid, const TxEntry& e) { return txid < e.txid; });
  if (after == txs_.begin() || std::prev(after)->txid != outpoint.txid) return std::nullopt;
  const TxEntry& at = *std::prev(after);
  const Transaction& tx = chain_.blocks()[at.height].transactions[at.position];
  if (outpoint.vout >= tx.outputs.size()) return std::nullopt;
  const TxOut& out = tx.outputs[outpoint.vout];
  OutputFacts facts;
  facts.txid = at.txid;
  facts.key_hash = p2pkh_key_hash(out.script_pubkey);
  facts.value_atoms = out.value;
  facts.vout = outpoint.vout;
  facts.height = at.height;
  facts.position = at.position;
  facts.is_coinbase = at.position == 0;
  return facts;
}

std::optional<SpendFacts> OutpointIndex::find_spend(const OutPoint& outpoint) const {
  const auto after = std::upper_bound(spends_.begin(), spends_.end(), outpoint,
                                      [](const OutPoint& o, const SpendEntry& e) { return o < e.outpoint; });
  if (after == spends_.begin() || std::prev(after)->outpoint != outpoint) return std::nullopt;
  const SpendEntry& by = *std::prev(after);
  return SpendFacts{chain_.txid(by.height, by.position), by.height};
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
