#include "main/explorer/outpoint_index.hpp"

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
  if (!index_) index_ = build_outpoint_index(*this);
  return *index_;
}

OutpointIndex build_outpoint_index(RequestChain& chain) {
  OutpointIndex index;
  std::size_t outputs = 0;
  std::size_t inputs = 0;
  for (const Block& block : chain.blocks())
    for (const Transaction& tx : block.transactions) {
      outputs += tx.outputs.size();
      inputs += tx.inputs.size();
    }
  index.outputs.reserve(outputs);
  index.spends.reserve(inputs);

  const OutPoint null = null_outpoint();
  for (std::size_t h = 0; h < chain.blocks().size(); ++h) {
    const auto& txs = chain.blocks()[h].transactions;
    const auto height = static_cast<std::uint32_t>(h);
    for (std::size_t i = 0; i < txs.size(); ++i) {
      const Transaction& tx = txs[i];
      const Hash256& txid = chain.txid(h, i);
      for (std::size_t v = 0; v < tx.outputs.size(); ++v) {
        OutputFacts facts;
        facts.txid = txid;
        facts.key_hash = p2pkh_key_hash(tx.outputs[v].script_pubkey);
        facts.value_atoms = tx.outputs[v].value;
        facts.vout = static_cast<std::uint32_t>(v);
        facts.height = height;
        facts.position = static_cast<std::uint32_t>(i);
        facts.is_coinbase = i == 0;
        index.outputs.insert_or_assign(OutPoint{txid, facts.vout}, facts);
      }
      for (const TxIn& in : tx.inputs) {
        if (in.previous_output == null) continue;
        index.spends.insert_or_assign(in.previous_output, SpendFacts{txid, height});
      }
    }
  }
  return index;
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
