// One request's view of its chain: the loaded state, with the block hashes,
// the txids and the outpoint index computed at most once per request, on
// first use, however many documents need them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "util/bytes.hpp"

namespace dax::explorer {

// One output of a confirmed transaction. Texts (outpoint, txid, block hash,
// address) are derived when a document shows them.
struct OutputFacts {
  Hash256 txid{};
  std::optional<Hash160> key_hash;  // pay-to-key-hash outputs only
  std::uint64_t value_atoms = 0;
  std::uint32_t vout = 0;
  std::uint32_t height = 0;
  std::uint32_t position = 0;  // of the creating transaction in its block
  bool is_coinbase = false;
};

// The confirmed spender of one output.
struct SpendFacts {
  Hash256 txid{};
  std::uint32_t height = 0;
};

// Every output created in the confirmed blocks and the spender of every output
// they spend. An outpoint's text is a one-to-one function of the outpoint, so
// lookups go by the outpoint itself. A later block or transaction wins over
// an earlier one under the same outpoint.
//
// The index keeps where each transaction and each spending input sits, in
// vectors sorted once, and derives the facts on lookup: far fewer allocations
// than one map entry per output, which matters since every request builds it.
class RequestChain;
class OutpointIndex {
 public:
  explicit OutpointIndex(RequestChain& chain);

  [[nodiscard]] std::optional<OutputFacts> find_output(const OutPoint& outpoint) const;
  [[nodiscard]] std::optional<SpendFacts> find_spend(const OutPoint& outpoint) const;

 private:
  struct TxEntry {
    Hash256 txid;
    std::uint32_t height;
    std::uint32_t position;
  };
  struct SpendEntry {
    OutPoint outpoint;
    std::uint32_t height;
    std::uint32_t position;
  };
  RequestChain& chain_;
  std::vector<TxEntry> txs_;        // by txid, then chain order
  std::vector<SpendEntry> spends_;  // by outpoint, then chain order
};

class RequestChain {
 public:
  RequestChain(const NodeConfig& config, const ChainState& state) : config_(config), state_(state) {}
  RequestChain(const RequestChain&) = delete;
  RequestChain& operator=(const RequestChain&) = delete;

  [[nodiscard]] const NodeConfig& config() const { return config_; }
  [[nodiscard]] const ChainState& state() const { return state_; }
  [[nodiscard]] std::span<const Block> blocks() const { return state_.blocks; }
  [[nodiscard]] std::uint32_t tip_height() const;

  const Hash256& block_hash(std::size_t height);
  const Hash256& txid(std::size_t height, std::size_t position);
  const OutpointIndex& outpoint_index();

 private:
  const NodeConfig& config_;
  const ChainState& state_;
  std::vector<Hash256> block_hashes_;
  std::vector<std::vector<Hash256>> txids_;
  bool have_block_hashes_ = false;
  bool have_txids_ = false;
  std::optional<OutpointIndex> index_;
};

// The address text of a key hash on the configured network.
std::string address_text(const NodeConfig& config, const Hash160& key_hash);

// "<txid hex>:<vout>".
std::string outpoint_string(const Hash256& txid, std::uint64_t vout);

// The hash that a text of exactly 64 lower-case hex characters writes; nothing
// for any other text, since no hash text can equal it.
std::optional<Hash256> hash_from_text(std::string_view text);

}  // namespace dax::explorer
