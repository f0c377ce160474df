/*
 * Builds chains by signing payments, mining them into a block and passing it to connect_block,
 * whose resulting state the next block builds on. A queue of coins links the rounds: outputs of a
 * connected block join its back, and payments spend from its front. Keys derive from their index
 * alone and block times from the height, so each run uses the same ones. Finished chains can be
 * kept on disk and read back.
 */
#include "chain_generator.hpp"

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "asset/mur_transfer.hpp"
#include "bench_config.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/validation.hpp"
#include "crypto/hash.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"

namespace dax::bench {
namespace {

struct Coin {
  OutPoint outpoint;
  TxOut out;
  std::size_t key = 0;
  std::uint32_t height = 0;
  bool coinbase = false;
};

struct Key {
  SecretKey secret{};
  CompressedPublicKey public_key{};
  Address address;
  Bytes script;
};

// Spends the whole coin: a third of what the fee leaves, plus one, goes to `to` and the rest back
// to `from`. A coin of 10,000 with a fee of 1,000 pays 3,001 and returns 5,999. The value must
// exceed the fee, or the unsigned subtraction wraps; generate_chain passes only coins of at least
// three fees.
Transaction sign_payment(const Coin& coin, const Key& from, const Key& to, std::uint64_t fee) {
  Transaction tx;
  TxIn in;
  in.previous_output = coin.outpoint;
  tx.inputs.push_back(in);
  std::uint64_t spendable = coin.out.value - fee;
  std::uint64_t pay = spendable / 3 + 1;
  tx.outputs.push_back(TxOut{pay, to.script});
  tx.outputs.push_back(TxOut{spendable - pay, from.script});
  // Taken while the signature script is still empty, since that script will hold the signature
  // made from this digest.
  Hash256 digest = signature_hash(tx, 0, coin.out.script_pubkey).value();
  Bytes sig = sign_ecdsa_der(from.secret, digest);
  tx.inputs[0].signature_script = build_signature_script(from.public_key, sig).value();
  return tx;
}

void mine(Block& block) {
  std::vector<Hash256> txids;
  for (const auto& tx : block.transactions) txids.push_back(transaction_id(tx));
  // Set before the nonce search because proof of work covers the header: a transaction changed
  // afterwards would need the block mined again.
  block.header.merkle_root = merkle_root(txids);
  while (!check_proof_of_work(block.header).value()) ++block.header.nonce;
}

// Hashes a fixed label and the index into the secret, so index 1 means the same key here, in
// command_bench_config and in another process.
Key bench_key(const NodeConfig& config, std::size_t i) {
  Key k;
  k.secret = sha256(as_bytes("bench key " + std::to_string(i)));
  k.public_key = *public_key_from_secret(k.secret);
  k.address = address_from_public_key(config.network.address_prefix, k.public_key);
  k.script = p2pkh_script_for_address(k.address);
  return k;
}

// A mined block on the tip of `state` with `payments` and the coinbase that
// pays `payee` the subsidy and their fees; times step by the target spacing.
Result<Block> block_on_tip(const NodeConfig& config, const ChainState& state, const Key& payee,
                           std::vector<Transaction> payments, std::uint64_t fees) {
  // Heights count from zero, so a state of 5 blocks gets its next block at height 5.
  const auto height = static_cast<std::uint32_t>(state.blocks.size());
  Block block;
  block.transactions.push_back(
      DAX_TRY(build_coinbase_transaction(height, block_subsidy(height, config) + fees, payee.address, 0)));
  for (auto& tx : payments) block.transactions.push_back(std::move(tx));
  block.header.version = config.consensus.version;
  block.header.prev_block_hash = tip_hash(state);
  block.header.bits = DAX_TRY(next_block_bits(config, state.blocks, state.blocks.size(), height));
  block.header.time = config.consensus.genesis_time + height * config.consensus.target_spacing_secs;
  mine(block);
  return block;
}

// The key that holds the MUR supply under `config`, when it is one of `keys`
// other than the first (the wallet's, which is the one to receive it).
std::optional<std::size_t> mur_holder(const NodeConfig& config, const std::vector<Key>& keys) {
  if (!config.mur.enabled || !config.features.mur_native_coin_enabled) return std::nullopt;
  for (std::size_t i = 1; i < keys.size(); ++i)
    if (fmt_address(keys[i].address) == config.mur.protocol_address) return i;
  return std::nullopt;
}

// A coin the generator holds and `tx` spends must leave its queue, or a later
// payment would spend it twice.
void drop_spent(std::deque<Coin>& coins, const Transaction& tx) {
  for (const TxIn& in : tx.inputs)
    std::erase_if(coins, [&](const Coin& c) { return c.outpoint == in.previous_output; });
}

}  // namespace

Result<Block> mine_next_block(const NodeConfig& config, const ChainState& state) {
  return block_on_tip(config, state, bench_key(config, 0), {}, 0);
}

Result<GeneratedChain> generate_chain(const NodeConfig& config, std::size_t blocks, std::size_t key_count,
                                      std::size_t payments_per_block) {
  GeneratedChain out;
  out.state = DAX_TRY(new_chain_state(config));
  std::vector<Key> keys;
  for (std::size_t i = 0; i < key_count; ++i) {
    Key k = bench_key(config, i);
    out.keys.push_back(k.secret);
    keys.push_back(std::move(k));
  }
  const std::uint64_t fee = std::max<std::uint64_t>(config.mempool.min_relay_fee_atoms, 1000);
  std::deque<Coin> coins;  // oldest first
  const std::optional<std::size_t> holder = mur_holder(config, keys);
  bool issued = false;
  std::optional<Error> issue_error;
  for (std::size_t h = 1; h < blocks; ++h) {
    const auto height = static_cast<std::uint32_t>(h);
    std::vector<Transaction> payments;
    std::vector<Coin> created;
    if (holder && !issued) {
      // Refused until the holder has a mature coin and the ledger its supply.
      auto issue = build_mur_transfer_tx(wallet_of_key(config, keys[*holder].secret), out.state, config,
                                         keys[0].address, kBenchMurIssueUnits, fee, 0, "DAX");
      if (issue.ok()) {
        drop_spent(coins, *issue);
        const Hash256 txid = transaction_id(*issue);
        // Output 0 stays out of the queue, so no later payment spends it; the others become the
        // holder's coins.
        for (std::uint32_t i = 1; i < issue->outputs.size(); ++i)
          created.push_back(Coin{OutPoint{txid, i}, issue->outputs[i], *holder, height, false});
        payments.push_back(std::move(issue).value());
        issued = true;
      } else {
        issue_error = issue.error();
      }
    }
    // The issue does not count toward `payments_per_block`: with a limit of 6, its block can carry
    // 7 transactions besides the coinbase.
    const std::size_t issues = payments.size();
    while (payments.size() - issues < payments_per_block && !coins.empty()) {
      const Coin& coin = coins.front();
      // With a maturity of 100, a coinbase of height 1 is first spent in block 101. Until then it
      // stays at the front and ends the block's payments.
      if (coin.coinbase && height - coin.height < config.consensus.coinbase_maturity) break;
      // With a fee of 1,000 a coin of 2,999 is dropped for good, while one of 3,000 still splits
      // into 667 and 1,333.
      if (coin.out.value < 3 * fee) {
        coins.pop_front();
        continue;
      }
      const Key& from = keys[coin.key];
      // Moves the payee on by one for each payment in the block: with 50 keys, the third payment,
      // spending a coin of key 49, goes to key (49 + 1 + 2) % 50 = 2.
      std::size_t to_index = (coin.key + 1 + payments.size() - issues) % keys.size();
      Transaction tx = sign_payment(coin, from, keys[to_index], fee);
      Hash256 txid = transaction_id(tx);
      created.push_back(Coin{OutPoint{txid, 0}, tx.outputs[0], to_index, height, false});
      created.push_back(Coin{OutPoint{txid, 1}, tx.outputs[1], coin.key, height, false});
      payments.push_back(std::move(tx));
      // `coin` refers into the queue, so it is removed only after its last use.
      coins.pop_front();
    }
    const std::uint64_t fees = fee * payments.size();
    Block block = DAX_TRY(block_on_tip(config, out.state, keys[h % keys.size()], std::move(payments), fees));
    out.signed_inputs += block.transactions.size() - 1;
    Hash256 coinbase_txid = transaction_id(block.transactions[0]);
    DAX_TRY(connect_block(out.state, std::move(block), config));
    coins.push_back(Coin{OutPoint{coinbase_txid, 0}, out.state.blocks.back().transactions[0].outputs[0],
                         h % keys.size(), height, true});
    // The new outputs join the queue only after the block is connected, so no queued payment
    // spends an output of its own block.
    for (auto& c : created) coins.push_back(std::move(c));
  }
  // With a holder present, a chain without the issue is an error that carries the last refusal;
  // the fallback text serves a loop that never ran.
  if (holder && !issued)
    return (issue_error ? *issue_error : Error("no block to issue MUR in")).context("MUR never reached the wallet key");
  return out;
}

ChainState cached_chain(const NodeConfig& config, std::size_t blocks, const std::filesystem::path& dir) {
  const auto kept = dir / ("chain-" + std::to_string(blocks) + ".json");
  // A document that is missing, does not parse or has another block count falls through and is
  // replaced by a fresh chain.
  if (auto text = platform::read_file(kept.string()); text.ok()) {
    auto parsed = parse_chain_document(text.value(), config);
    if (parsed.ok() && parsed->blocks.size() == blocks) return std::move(parsed).value();
  }
  auto made = generate_chain(config, blocks);
  if (!made.ok()) std::abort();
  std::filesystem::create_directories(dir);
  if (!write_chain_file(kept.string(), made->state).ok()) std::abort();
  return std::move(made).value().state;
}

NodeConfig command_bench_config() {
  NodeConfig config = clone_node_config(regtest_bench_config());
  config.consensus.subsidy_halving_interval = 10'000'000;
  // mur_holder looks for this address among the generator's keys, so generate_chain needs at least
  // two keys to find it.
  config.mur.protocol_address = fmt_address(bench_key(config, 1).address);
  return config;
}

// Derives the address with the same prefix as bench_key, so coins paid to a generated key belong
// to the wallet made from its secret.
WalletFile wallet_of_key(const NodeConfig& config, const SecretKey& secret) {
  const CompressedPublicKey pub = *public_key_from_secret(secret);
  WalletFile wallet;
  wallet.version = 1;
  wallet.network = config.network.name;
  wallet.keys.push_back(WalletKey{fmt_address(address_from_public_key(config.network.address_prefix, pub)),
                                  hex_encode(pub), hex_encode(secret), "bench", 0});
  wallet.default_index = 0;
  return wallet;
}

}  // namespace dax::bench
