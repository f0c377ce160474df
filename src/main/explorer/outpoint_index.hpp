// Where every confirmed transaction sits and who spends each output, looked
// up by txid and by outpoint; plus the texts documents derive from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/bytes.hpp"

namespace dax::explorer {

// Where a transaction sits: its block's height and its position there.
struct TxPlace {
  std::uint32_t height = 0;
  std::uint32_t position = 0;
};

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

// Txids of the confirmed blocks, by height and position, in one flat array so
// that a table of a longer chain starts as a plain copy of a shorter one's.
class TxidTable {
 public:
  TxidTable() = default;
  explicit TxidTable(std::span<const Block> blocks) { append(blocks); }

  void append(std::span<const Block> blocks);
  // Throws std::out_of_range for a place outside the table, as vector::at.
  [[nodiscard]] const Hash256& at(std::size_t height, std::size_t position) const;
  [[nodiscard]] std::size_t block_count() const { return block_starts_.size(); }
  // The txids of one block, in position order.
  [[nodiscard]] std::span<const Hash256> block(std::size_t height) const;

 private:
  std::vector<Hash256> txids_;
  std::vector<std::size_t> block_starts_;  // into txids_, one a block
};

// Every output created in the confirmed blocks and the spender of every output
// they spend. An outpoint's text is a one-to-one function of the outpoint, so
// lookups go by the outpoint itself. A later block or transaction wins over
// an earlier one under the same outpoint.
//
// The index keeps where each transaction and each spending input sits, in
// vectors sorted once, and derives the facts on lookup. It reads the blocks
// and txids it was built from, which must outlive it.
class OutpointIndex {
 public:
  OutpointIndex(std::span<const Block> blocks, const TxidTable& txids);
  // The index of `blocks` when their first blocks are the ones `shorter` was
  // built from: the blocks above those are added to a copy of its entries.
  OutpointIndex(const OutpointIndex& shorter, std::span<const Block> blocks, const TxidTable& txids);

  [[nodiscard]] std::optional<OutputFacts> find_output(const OutPoint& outpoint) const;
  [[nodiscard]] std::optional<SpendFacts> find_spend(const OutPoint& outpoint) const;
  [[nodiscard]] std::optional<TxPlace> find_spender(const OutPoint& outpoint) const;
  // The earliest and the latest place of a txid in chain order.
  [[nodiscard]] std::optional<TxPlace> first_place(const Hash256& txid) const;
  [[nodiscard]] std::optional<TxPlace> last_place(const Hash256& txid) const;

 private:
  struct TxEntry {
    Hash256 txid;
    TxPlace place;
  };
  struct SpendEntry {
    OutPoint outpoint;
    TxPlace place;
  };
  void add_blocks(std::size_t from_height, std::vector<TxEntry>& txs, std::vector<SpendEntry>& spends) const;

  std::span<const Block> blocks_;
  const TxidTable& txids_;
  std::vector<TxEntry> txs_;        // by txid, then chain order
  std::vector<SpendEntry> spends_;  // by outpoint, then chain order
};

// The address text of a key hash on the configured network.
std::string address_text(const NodeConfig& config, const Hash160& key_hash);

// "<txid hex>:<vout>".
std::string outpoint_string(const Hash256& txid, std::uint64_t vout);

// The hash that a text of exactly 64 lower-case hex characters writes; nothing
// for any other text, since no hash text can equal it.
std::optional<Hash256> hash_from_text(std::string_view text);

}  // namespace dax::explorer
