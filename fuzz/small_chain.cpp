/*
 * Builds one regtest chain in memory and hands out the same const object to each caller. Keys come
 * from small seed numbers and block times from the height, so no clock or random source enters the
 * blocks. make_small_chain drives the rest: block_on assembles a block on the current tip,
 * finish_block mines it, and connect_block moves the tip. Since block_on reads the tip, the order
 * of those calls decides which height each block gets. A step that fails aborts the process.
 */
#include "small_chain.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "wallet/address.hpp"

namespace dax::fuzz {
namespace {

struct Key {
  SecretKey secret{};
  CompressedPublicKey public_key{};
  Address address;
  Bytes script;
};

// The secret is the SHA-256 of the seed's decimal text, so seed 1 hashes "1" and gives the same
// key in each run. The seed maker repeats this derivation for its wallet, so the two must change
// together.
Key make_key(std::uint32_t seed) {
  Key key;
  key.secret = sha256(as_bytes(std::to_string(seed)));
  key.public_key = *public_key_from_secret(key.secret);
  key.address = address_from_public_key("rdax", key.public_key);
  key.script = p2pkh_script_for_address(key.address);
  return key;
}

NodeConfig fuzz_config() {
  NodeConfig c;
  c.network = {"regtest", "0xdab5e701", 19444, "rdax"};
  c.node.data_dir = scratch_dir();
  c.p2p.enabled = false;
  // A loopback bind: the node's own address is known without a route probe.
  c.p2p.bind = "127.0.0.1:19444";
  c.p2p.max_inbound_peers = 8;
  c.p2p.max_outbound_peers = 4;
  c.p2p.max_message_bytes = 8 * 1024 * 1024;
  c.p2p.max_blocks_per_message = 4;
  c.p2p.max_peer_errors = 5;
  c.mempool.max_transactions = 100;
  c.mempool.min_relay_fee_atoms = 1000;
  c.wallet.plaintext_keys_allowed = true;
  c.consensus.version = 1;
  c.consensus.max_money_atoms = 2'100'000'000'000'000;
  c.consensus.subsidy_halving_interval = 150;
  c.consensus.initial_subsidy_atoms = 5'000'000'000;
  // The payments spend the coinbases of blocks 1 and 2 for a block at height 5, at depths 4 and 3,
  // both beyond this maturity.
  c.consensus.coinbase_maturity = 2;
  c.consensus.target_spacing_secs = 60;
  c.consensus.difficulty_adjustment_interval = 0;
  c.consensus.difficulty_max_adjustment_factor = 4;
  c.consensus.max_future_time_secs = 7200;
  c.consensus.max_block_transactions = 100;
  // About half of all header hashes meet this target, so the nonce search ends after a few tries.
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
  c.kns.protocol_address = fmt_address(make_key(9001).address);
  c.kns.protocol_name = "kns.dax";
  c.mur = default_mur_settings();
  c.mur.enabled = true;
  c.mur.activation_height = 3;
  c.mur.protocol_address = fmt_address(make_key(9002).address);
  return c;
}

// Call it last: the merkle root commits to the transactions and the nonce to the whole header, so
// a later change to either spoils the proof of work.
void finish_block(Block& block) {
  std::vector<Hash256> txids;
  for (const auto& tx : block.transactions) txids.push_back(transaction_id(tx));
  block.header.merkle_root = merkle_root(txids);
  block.header.nonce = 0;
  while (!check_proof_of_work(block.header).value()) ++block.header.nonce;
}

// Leaves `state` as it is; the caller connects the block or keeps it aside. `fees` must be the sum
// that `txs` pay, as the coinbase claims it on top of the subsidy.
Block block_on(const ChainState& state, const NodeConfig& config, const Key& payee,
               const std::vector<Transaction>& txs = {}, std::uint64_t fees = 0) {
  // Genesis has height 0, so the block count is the next height: four blocks give height 4.
  const auto height = static_cast<std::uint32_t>(state.blocks.size());
  Block block;
  block.transactions.push_back(
      build_coinbase_transaction(height, block_subsidy(height, config) + fees, payee.address, 0).value());
  block.transactions.insert(block.transactions.end(), txs.begin(), txs.end());
  block.header.version = config.consensus.version;
  block.header.prev_block_hash = block_header_hash(state.blocks.back().header);
  block.header.bits = next_block_bits(config, state.blocks, state.blocks.size(), height).value();
  // One minute per height: block 4 gets 1700000000 + 240.
  block.header.time = static_cast<std::uint32_t>(config.consensus.genesis_time) + height * 60;
  finish_block(block);
  return block;
}

// The coinbase of block `height` paid on to `to`, less `fee`.
Transaction payment(const ChainState& state, std::size_t height, const Key& from, const Key& to, std::uint64_t fee) {
  const Transaction& coinbase = state.blocks.at(height).transactions.at(0);
  Transaction tx;
  TxIn in;
  in.previous_output = OutPoint{transaction_id(coinbase), 0};
  tx.inputs.push_back(in);
  // The subtraction is unsigned, so `fee` must not exceed the coinbase value.
  tx.outputs.push_back(TxOut{coinbase.outputs.at(0).value - fee, to.script});
  // The digest covers the inputs and outputs, so both are complete by now. `from` must be the
  // coinbase's payee, whose script the signature answers.
  const Hash256 digest = signature_hash(tx, 0, from.script).value();
  tx.inputs[0].signature_script = build_signature_script(from.public_key, sign_ecdsa_der(from.secret, digest)).value();
  return tx;
}

SmallChain make_small_chain() {
  SmallChain c;
  c.config = fuzz_config();
  const Key alice = make_key(1);
  const Key bob = make_key(2);
  c.state = new_chain_state(c.config).value();
  for (const Key* payee : {&alice, &alice, &bob})
    require(connect_block(c.state, block_on(c.state, c.config, *payee), c.config).ok());
  // Built while block 3 is the tip, so it takes height 4 like the block connected next; made after
  // that one, it would extend the chain instead of rivalling it.
  c.rival = block_on(c.state, c.config, make_key(3));
  require(connect_block(c.state, block_on(c.state, c.config, bob), c.config).ok());
  constexpr std::uint64_t kFee = 10'000;
  const Transaction pooled = payment(c.state, 1, alice, bob, kFee);
  require(accept_to_mempool(c.state, pooled, c.config).ok());
  // Spends a different coinbase from the pooled payment, so the two do not conflict.
  c.spare = payment(c.state, 2, alice, bob, kFee);
  c.next = block_on(c.state, c.config, alice, {pooled}, kFee);
  return c;
}

}  // namespace

// Unlike assert, it evaluates its argument in every build, so calls with effects such as
// connect_block can stand inside it.
void require(bool condition) {
  if (!condition) std::abort();
}

const SmallChain& small_chain() {
  static const SmallChain chain = make_small_chain();
  return chain;
}

const std::string& scratch_dir() {
  // Kept past the static objects' destructors, for the removal at exit.
  static const std::string& dir = *[] {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X in place, hence a writable string; an empty TMPDIR counts as
    // unset.
    auto* pattern = new std::string(std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dax-fuzz-XXXXXX");
    require(mkdtemp(pattern->data()) != nullptr);
    std::atexit([] {
      // With an error code, a failed removal at exit is ignored rather than thrown.
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return pattern;
  }();
  return dir;
}

std::string write_scratch_file(std::string_view name, std::string_view bytes) {
  std::string path = scratch_dir() + "/" + std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good());
  return path;
}

}  // namespace dax::fuzz
