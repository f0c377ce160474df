// Small builders for tests: a regtest configuration, deterministic keys,
// signed payments and mined blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "crypto/secp256k1.hpp"
#include "wallet/address.hpp"

namespace dax::test {

// A regtest configuration with easy proof of work, maturity 2, the name
// service from height 1 and the second asset from height 3.
NodeConfig regtest_config();

struct TestKey {
  SecretKey secret{};
  CompressedPublicKey public_key{};
  Address address;
  std::string text;  // fmt_address
  Bytes script;      // pay-to-key-hash
};

// A key derived from `seed` (the secret is SHA-256 of the seed's decimal text).
TestKey make_key(std::uint32_t seed, const std::string& prefix = "rdax");

// A coin the test wants to spend: its outpoint and output.
struct Spend {
  OutPoint outpoint;
  TxOut coin;
};

// The outputs of `tx` as spendable coins.
Spend output_of(const Transaction& tx, std::uint32_t vout);

// A transaction spending `inputs` (each signed by `key`) into `outputs`.
Transaction signed_tx(const std::vector<Spend>& inputs, const std::vector<TxOut>& outputs, const TestKey& key);

// Re-signs every input of `tx` with `key` against the given spent scripts.
void sign_all(Transaction& tx, const std::vector<Bytes>& spent_scripts, const TestKey& key);

// Sets the merkle root and searches the nonce until the proof of work holds.
void finish_block(Block& block);

// A block on top of `state` holding a coinbase paying `payee` subsidy + `fees`
// and the given transactions, with the expected bits and the current time.
Block next_block(const ChainState& state, const NodeConfig& config, const TestKey& payee,
                 const std::vector<Transaction>& txs = {}, std::uint64_t fees = 0);

// A valid block on top of `state` whose coinbase pays its subsidy in
// `outputs` outputs to one key.
Block block_paying_in_outputs(const ChainState& state, const NodeConfig& config, std::size_t outputs);

// Mines and connects `count` empty blocks paying `payee`; aborts the test on error.
void mine_blocks(ChainState& state, const NodeConfig& config, const TestKey& payee, int count);

}  // namespace dax::test
