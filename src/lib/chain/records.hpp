// The consensus records: plain values owned by their container, compared field
// by field. Their byte forms and hashes are in chain/serialize.hpp.
#pragma once

#include <cstdint>
#include <vector>

#include "util/bytes.hpp"

namespace dax {

// Paired with an all-zero txid, this index forms the null outpoint that marks a coinbase input.
inline constexpr std::uint32_t kNullVout = 0xFFFFFFFF;

struct OutPoint {
  Hash256 txid{};
  std::uint32_t vout = 0;
  friend bool operator==(const OutPoint&, const OutPoint&) = default;
  // Orders by txid, then by vout as a number, so vout 2 precedes vout 10. Sorting by outpoint text
  // puts them the other way round.
  friend auto operator<=>(const OutPoint&, const OutPoint&) = default;
};

struct TxIn {
  OutPoint previous_output;
  Bytes signature_script;
  std::uint32_t sequence = 0xFFFFFFFF;
  friend bool operator==(const TxIn&, const TxIn&) = default;
};

struct TxOut {
  std::uint64_t value = 0;
  Bytes script_pubkey;
  friend bool operator==(const TxOut&, const TxOut&) = default;
};

// Fields stand in the order they are serialised. The txid is not stored but computed from all of
// them, signature scripts included, so changing any field changes it.
struct Transaction {
  std::uint32_t version = 1;
  std::vector<TxIn> inputs;
  std::vector<TxOut> outputs;
  std::uint32_t locktime = 0;
  friend bool operator==(const Transaction&, const Transaction&) = default;
};

struct BlockHeader {
  std::uint32_t version = 0;
  Hash256 prev_block_hash{};
  Hash256 merkle_root{};
  std::uint32_t time = 0;
  std::uint32_t bits = 0;
  std::uint32_t nonce = 0;
  friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

struct Block {
  BlockHeader header;
  std::vector<Transaction> transactions;
  friend bool operator==(const Block&, const Block&) = default;
};

// An output alone does not show its height or whether a coinbase made it, so both are kept beside
// it.
struct CoinRecord {
  TxOut tx_out;
  std::uint32_t height = 0;
  bool is_coinbase = false;
  friend bool operator==(const CoinRecord&, const CoinRecord&) = default;
};

inline OutPoint null_outpoint() { return OutPoint{Hash256{}, kNullVout}; }

// Exactly one input, and it spends the null outpoint.
inline bool is_coinbase(const Transaction& tx) {
  // The size test must come first: it keeps inputs[0] from being read when there are no inputs.
  return tx.inputs.size() == 1 && tx.inputs[0].previous_output == null_outpoint();
}

}  // namespace dax
