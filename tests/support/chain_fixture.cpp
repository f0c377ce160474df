/*
 * Builds small regtest chains for tests without reading a clock or a random source: keys come from
 * seeds and block times from heights. A test takes keys from make_key, turns earlier outputs into
 * inputs with output_of, signs a spend with signed_tx and hands it to next_block, which puts a
 * coinbase in front and searches for a nonce. Blocks are only built here, not validated; that
 * happens when connect_block takes them, as in mine_blocks.
 */
#include "support/chain_fixture.hpp"

#include <gtest/gtest.h>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/validation.hpp"
#include "crypto/hash.hpp"

namespace dax::test {

NodeConfig regtest_config() {
  NodeConfig c;
  c.network = {"regtest", "0xdab5e701", 19444, "rdax"};
  c.node.data_dir = "data/test";
  c.p2p.enabled = false;
  c.p2p.bind = "127.0.0.1:19444";
  c.p2p.max_inbound_peers = 8;
  c.p2p.max_outbound_peers = 4;
  c.p2p.max_message_bytes = 8 * 1024 * 1024;
  c.p2p.max_blocks_per_message = 500;
  c.p2p.max_peer_errors = 5;
  c.p2p.connect_interval_secs = 2;
  c.mempool.max_transactions = 1000;
  c.mempool.min_relay_fee_atoms = 1000;
  c.mining.duty_cycle_percent = 100;
  c.wallet.plaintext_keys_allowed = true;
  c.consensus.version = 1;
  c.consensus.max_money_atoms = 2'100'000'000'000'000;
  c.consensus.subsidy_halving_interval = 150;
  c.consensus.initial_subsidy_atoms = 5'000'000'000;
  c.consensus.coinbase_maturity = 2;
  c.consensus.target_spacing_secs = 60;
  c.consensus.difficulty_adjustment_interval = 0;
  c.consensus.difficulty_max_adjustment_factor = 4;
  c.consensus.max_future_time_secs = 7200;
  c.consensus.max_block_transactions = 1000;
  // A very easy target, which keeps the unbounded nonce search in finish_block short.
  c.consensus.pow_bits = "0x207fffff";
  c.consensus.genesis_time = 1700000000;
  c.consensus.genesis_bits = "0x207fffff";
  c.consensus.genesis_nonce = 0;
  c.features.mur_native_coin_enabled = true;
  c.kns.enabled = true;
  c.kns.activation_height = 1;
  c.kns.max_label_chars = 32;
  c.kns.marker_output_atoms = 1;
  c.kns.base_registration_atoms = 100'000'000;
  c.kns.price_coefficient_atoms = 1'000'000;
  c.kns.protocol_address = make_key(9001).text;
  c.kns.protocol_name = "kns.dax";
  // This replaces the whole struct, so the overrides below must come after it.
  c.mur = default_mur_settings();
  c.mur.enabled = true;
  c.mur.activation_height = 3;
  c.mur.protocol_address = make_key(9002).text;
  return c;
}

// The secret is the SHA-256 of the seed's decimal text, so seed 5 hashes "5" and gives the same
// key in every test. The prefix has no part in the secret or the public key.
TestKey make_key(std::uint32_t seed, const std::string& prefix) {
  TestKey key;
  key.secret = sha256(as_bytes(std::to_string(seed)));
  key.public_key = *public_key_from_secret(key.secret);
  key.address = address_from_public_key(prefix, key.public_key);
  key.text = fmt_address(key.address);
  key.script = p2pkh_script_for_address(key.address);
  return key;
}

// The id is computed at this point, so the transaction must be complete before its output is
// taken. An index past the last output throws.
Spend output_of(const Transaction& tx, std::uint32_t vout) {
  return Spend{OutPoint{transaction_id(tx), vout}, tx.outputs.at(vout)};
}

// Needs one spent script per input, in input order; a missing one throws. A single key signs every
// input, so all the spent outputs must belong to it.
void sign_all(Transaction& tx, const std::vector<Bytes>& spent_scripts, const TestKey& key) {
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    Hash256 digest = signature_hash(tx, i, spent_scripts.at(i)).value();
    Bytes sig = sign_ecdsa_der(key.secret, digest);
    tx.inputs[i].signature_script = build_signature_script(key.public_key, sig).value();
  }
}

Transaction signed_tx(const std::vector<Spend>& inputs, const std::vector<TxOut>& outputs, const TestKey& key) {
  Transaction tx;
  std::vector<Bytes> scripts;
  for (const auto& in : inputs) {
    TxIn txin;
    txin.previous_output = in.outpoint;
    tx.inputs.push_back(txin);
    scripts.push_back(in.coin.script_pubkey);
  }
  // The outputs go in before signing because the digests are taken from the transaction as it
  // stands.
  tx.outputs = outputs;
  sign_all(tx, scripts, key);
  return tx;
}

// Must run again after any change to the transactions or the header, since either makes the old
// root or nonce stale.
void finish_block(Block& block) {
  std::vector<Hash256> txids;
  for (const auto& tx : block.transactions) txids.push_back(transaction_id(tx));
  block.header.merkle_root = merkle_root(txids);
  // The root is set before the search because it is part of the header being hashed.
  block.header.nonce = 0;
  while (!check_proof_of_work(block.header).value()) ++block.header.nonce;
}

// The fees are not summed from the transactions: the caller states them, and the coinbase claims
// the subsidy plus that amount.
Block next_block(const ChainState& state, const NodeConfig& config, const TestKey& payee,
                 const std::vector<Transaction>& txs, std::uint64_t fees) {
  // The genesis block sits at index 0, so a chain of one block gets height 1 next.
  auto height = static_cast<std::uint32_t>(state.blocks.size());
  Block block;
  block.transactions.push_back(
      build_coinbase_transaction(height, block_subsidy(height, config) + fees, payee.address, 0).value());
  for (const auto& tx : txs) block.transactions.push_back(tx);
  block.header.version = config.consensus.version;
  block.header.prev_block_hash = block_header_hash(state.blocks.back().header);
  block.header.bits = next_block_bits(config, state.blocks, state.blocks.size(), height).value();
  // One minute per height, whatever spacing the config sets: height 3 gets the genesis time plus
  // 180.
  block.header.time = config.consensus.genesis_time + height * 60;
  finish_block(block);
  return block;
}

// Splits the coinbase's first output into equal parts, with the remainder added to part 0 so the
// total stays the same. For 5'000'000'000 over 3 outputs, each gets 1'666'666'666 and the first 2
// more. The count must not be zero, as it divides.
Block block_paying_in_outputs(const ChainState& state, const NodeConfig& config, std::size_t outputs) {
  Block block = next_block(state, config, make_key(3));
  std::vector<TxOut>& paid = block.transactions[0].outputs;
  // Copied by value, because the assign below overwrites the element it comes from.
  const TxOut first = paid.at(0);
  const std::uint64_t each = first.value / outputs;
  paid.assign(outputs, TxOut{each, first.script_pubkey});
  paid[0].value += first.value - each * outputs;
  finish_block(block);
  return block;
}

// Each round builds on the state the previous connect extended. A failed assertion only leaves
// this function, so the caller goes on with a shorter chain unless it checks for the failure.
void mine_blocks(ChainState& state, const NodeConfig& config, const TestKey& payee, int count) {
  for (int i = 0; i < count; ++i) {
    auto r = connect_block(state, next_block(state, config, payee), config);
    ASSERT_TRUE(r.ok()) << r.error().chain();
  }
}

}  // namespace dax::test
