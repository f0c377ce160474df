// Wallets made of the chain fixture's test keys, and small chain helpers for
// the builder tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "chain/serialize.hpp"
#include "consensus/validation.hpp"
#include "support/chain_fixture.hpp"
#include "util/hex.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::test {

inline WalletKey wallet_key(const TestKey& key) {
  return WalletKey{key.text, hex_encode(key.public_key), hex_encode(key.secret), "", 0};
}

inline WalletFile wallet_of(const std::vector<TestKey>& keys, std::optional<std::uint64_t> default_index = 0) {
  WalletFile wallet;
  wallet.version = 1;
  wallet.network = "regtest";
  for (const TestKey& key : keys) wallet.keys.push_back(wallet_key(key));
  wallet.default_index = default_index;
  return wallet;
}

// The sum of the inputs' coins minus the outputs, looked up in `state`.
inline std::uint64_t fee_of(const Transaction& tx, const ChainState& state) {
  std::uint64_t in = 0;
  for (const TxIn& input : tx.inputs) in += state.utxos.at(input.previous_output).tx_out.value;
  std::uint64_t out = 0;
  for (const TxOut& output : tx.outputs) out += output.value;
  return in - out;
}

// Mines the mempool's transactions (their DAX fees to `payee`) into the next
// block and connects it; the mempool is emptied.
inline void mine_mempool(ChainState& state, const NodeConfig& config, const TestKey& payee) {
  std::uint64_t fees = 0;
  for (const Transaction& tx : state.mempool) fees += fee_of(tx, state);
  auto r = connect_block(state, next_block(state, config, payee, state.mempool, fees), config);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  state.mempool.clear();
}

// Splits block `height`'s coinbase coin into outputs of the given values to
// `to`, mined in a block paying `payee`; the coin must be mature.
inline Transaction split_coinbase(ChainState& state, const NodeConfig& config, std::uint32_t height,
                                  const TestKey& owner, const TestKey& to, const std::vector<std::uint64_t>& values,
                                  const TestKey& payee) {
  const Spend coin = output_of(state.blocks.at(height).transactions[0], 0);
  std::vector<TxOut> outputs;
  std::uint64_t sum = 0;
  for (std::uint64_t v : values) {
    outputs.push_back(TxOut{v, to.script});
    sum += v;
  }
  Transaction tx = signed_tx({coin}, outputs, owner);
  auto r = connect_block(state, next_block(state, config, payee, {tx}, coin.coin.value - sum), config);
  EXPECT_TRUE(r.ok()) << r.error().chain();
  return tx;
}

inline std::string error_of(const Status& s) { return s.ok() ? "ok" : s.error().message(); }
template <typename T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}

}  // namespace dax::test
