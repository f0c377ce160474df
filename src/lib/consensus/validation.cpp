/*
 * Decides whether transactions and blocks may extend the chain, applies those that may to the coin
 * set, the name registry and the MUR ledger, and takes blocks off again. A block entering through
 * connect_block is checked against an overlay of the coins, then against the registry, then
 * against the ledger, and the overlay is committed only once those checks have passed. The coin
 * map and the cached derived records are shared with the mempool code, which refills the pool
 * after each connected block. A run of blocks can first be tried on copies so that its signatures
 * are verified together, after which the real connects skip them.
 */
#include "consensus/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "chain/amount.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation_internal.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "util/u128.hpp"
#include "wallet/address.hpp"

namespace dax {

// Takes the first eight bytes of the digest as the bucket hash, since a digest is already well
// spread. The memcpy avoids reading the byte array through a pointer of another type or alignment.
std::size_t Hash256Hasher::operator()(const Hash256& h) const noexcept {
  std::uint64_t a;
  std::memcpy(&a, h.data(), 8);
  return static_cast<std::size_t>(a);
}

// Height 0 earns nothing, which also keeps `height - 1` from wrapping. With an interval of 100,
// heights 1 to 100 give (height - 1) / 100 = 0 halvings and the full amount, and height 101 gives
// the first halving. An interval of 0 is read as 1 to avoid dividing by zero, and 64 or more
// halvings return 0 early because shifting a 64-bit value that far is undefined.
std::uint64_t block_subsidy(std::uint32_t height, const NodeConfig& config) {
  if (height == 0) return 0;
  std::uint64_t interval = std::max<std::uint64_t>(1, config.consensus.subsidy_halving_interval);
  std::uint64_t halvings = (static_cast<std::uint64_t>(height) - 1) / interval;
  if (halvings >= 64) return 0;
  return config.consensus.initial_subsidy_atoms >> halvings;
}

// Checks only what the transaction itself shows, without looking up a coin. Besides the usual form
// with inputs and outputs, one other form passes: a single input naming the null outpoint and no
// outputs, which is a coinbase that claims nothing.
Status check_transaction_sanity(const Transaction& tx, std::uint64_t max_money_atoms) {
  if (!tx.inputs.empty() && !tx.outputs.empty()) {
    // A lone input cannot repeat, so the set is built only for two or more.
    if (tx.inputs.size() > 1) {
      std::unordered_set<OutPoint, OutPointHasher> seen;
      seen.reserve(tx.inputs.size());
      for (const auto& in : tx.inputs)
        if (!seen.insert(in.previous_output).second) return Error("duplicate input");
    }
    // Each output is held to the lower of the configured maximum and the fixed cap, while the sum
    // is held to the configured maximum alone. The sum is 128 bits wide, so adding 64-bit values
    // cannot wrap before the comparison.
    const std::uint64_t per_output_max = std::min(max_money_atoms, DAX_CAP_ATOMS);
    u128 total = 0;
    for (const auto& out : tx.outputs) {
      if (out.value < 1 || out.value > per_output_max) return Error("amount out of range");
      total += out.value;
      if (total > max_money_atoms) return Error("output total exceeds max money");
    }
    return success();
  }
  if (tx.inputs.size() == 1 && tx.inputs[0].previous_output == null_outpoint() && tx.outputs.empty()) return success();
  return Error("tx must have inputs and outputs");
}

namespace {

// Low byte first: the bytes 0x21 0x00 read as 33. There is no bounds check, so the caller must
// know that offset + 1 lies inside the view.
std::uint16_t read_u16_le(ByteView bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

}  // namespace

// Gives the fee, inputs minus outputs. With a null `batch` each signature is verified on the spot;
// otherwise the checks are queued and success means only that everything except the signatures
// holds, so the caller must verify the batch or already know the result. A queued check points at
// `tx`, which therefore has to outlive it.
Result<std::uint64_t> check_transaction_inputs_with(const Transaction& tx, const UtxoView& utxos,
                                                    std::uint32_t spend_height, std::uint64_t max_money_atoms,
                                                    std::uint32_t coinbase_maturity, SignatureBatch* batch) {
  DAX_TRY_STATUS(check_transaction_sanity(tx, max_money_atoms));
  // A coinbase spends no existing coin, so there is nothing to look up and it pays no fee.
  if (is_coinbase(tx)) return std::uint64_t{0};

  u128 out_total = 0;
  for (const auto& out : tx.outputs) out_total += out.value;
  u128 in_total = 0;

  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    const TxIn& in = tx.inputs[i];
    const CoinRecord* coin = utxos.find(in.previous_output);
    if (coin == nullptr) return Error(fmt::format("missing UTXO {}", outpoint_text(in.previous_output)));
    if (coin->is_coinbase) {
      // A coin recorded above the spending height counts as age 0 instead of wrapping to a huge
      // age. With a maturity of 100, a coinbase from height 10 has age 99 at height 109 and is
      // refused, and age 100 at height 110 and is accepted.
      std::uint32_t age = spend_height >= coin->height ? spend_height - coin->height : 0;
      if (age < coinbase_maturity) return Error("premature coinbase spend");
    }
    auto expected_hash = p2pkh_key_hash(coin->tx_out.script_pubkey);
    if (!expected_hash) return Error("unsupported script_pubkey");

    ByteView script(in.signature_script);
    const std::size_t n = script.size();
    // The script is a two-byte key length, the key, a two-byte signature length and the signature,
    // so 4 bytes is the least that holds both lengths. A 33-byte key with a 64-byte signature
    // takes 101 bytes: the key starts at 2, the second length at 35 and the signature at 37.
    if (n < 4) return Error("signature script too short");
    const std::size_t key_len = read_u16_le(script, 0);
    // Has to precede the next read, which takes two bytes at 2 + key_len and would otherwise run
    // past the end when the stated key length is too large.
    if (n < key_len + 4) return Error("bad public key length");
    const std::size_t sig_len = read_u16_le(script, 2 + key_len);
    // Exact equality, so bytes left over after the signature are refused as well as a signature
    // cut short.
    if (n != key_len + 4 + sig_len) return Error("bad signature length");
    ByteView public_key = script.subspan(2, key_len);
    ByteView signature = script.subspan(key_len + 4);

    // Ties the key to the coin: the signature only proves that this key signed, and the coin names
    // its owner by the key's hash. It also turns away a wrong key before the signature work.
    if (hash160(public_key) != *expected_hash) return Error("pubkey hash mismatch");

    PendingSignature check;
    check.tx = &tx;
    check.input_index = i;
    // The script is copied because a queued check can outlive the coin record, which the block
    // code erases from its overlay as soon as the transaction connects. std::copy does not size
    // its destination, so the script form test above must stay ahead of it.
    std::copy(coin->tx_out.script_pubkey.begin(), coin->tx_out.script_pubkey.end(), check.script_pubkey.begin());
    check.public_key = public_key;
    check.signature = signature;
    if (batch != nullptr) {
      batch->add(check);
    } else if (!verify_pending_signature(check)) {
      return Error(kSignatureFailed);
    }
    in_total += coin->tx_out.value;
  }
  // Must come before the subtraction below, which is unsigned and would wrap to an enormous fee.
  if (in_total < out_total) return Error("insufficient input value");
  // A fee beyond u64 needs more coins than can exist; saturate rather than wrap.
  u128 fee = in_total - out_total;
  if (fee > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(fee);
}

// Passing no batch makes every signature count before the fee is returned.
Result<std::uint64_t> check_transaction_inputs(const Transaction& tx, const UtxoView& utxos, std::uint32_t spend_height,
                                               std::uint64_t max_money_atoms, std::uint32_t coinbase_maturity) {
  return check_transaction_inputs_with(tx, utxos, spend_height, max_money_atoms, coinbase_maturity, nullptr);
}

namespace {

// Spends the inputs, then creates the outputs under `txid`, which is passed in so that a caller
// holding it need not hash again. A failure midway leaves the earlier changes in `utxos`, so the
// block checks here hand it an overlay that is dropped on error.
Status connect_transaction_with_txid(const Transaction& tx, const Hash256& txid, UtxoView& utxos, std::uint32_t height,
                                     bool coinbase) {
  // A coinbase input names no coin, and trying to erase it would be reported as a missing one.
  if (!coinbase) {
    for (const auto& in : tx.inputs)
      if (!utxos.erase(in.previous_output)) return Error("missing UTXO during connect");
  }
  for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
    OutPoint outpoint{txid, static_cast<std::uint32_t>(i)};
    if (!utxos.insert(outpoint, CoinRecord{tx.outputs[i], height, coinbase}))
      return Error("duplicate created outpoint");
  }
  return success();
}

}  // namespace

Status connect_transaction(const Transaction& tx, UtxoView& utxos, std::uint32_t height, bool is_coinbase) {
  return connect_transaction_with_txid(tx, transaction_id(tx), utxos, height, is_coinbase);
}

namespace {

// The block's own rules (those of validate_block), with the transactions after
// the coinbase connected to `work`. Gives the txids in block order.
Result<std::vector<Hash256>> check_block_rules(const Block& block, UtxoOverlay& work, const Hash256& expected_prev,
                                               std::uint32_t height, std::uint32_t expected_bits,
                                               const NodeConfig& config, const Clock& clock, SignatureBatch* batch) {
  const auto& txs = block.transactions;
  const auto& header = block.header;
  // Comes first because the coinbase checks below read txs[0].
  if (txs.empty()) return Error("empty block");
  if (txs.size() > config.consensus.max_block_transactions) return Error("too many block transactions");
  if (header.version != config.consensus.version) return Error("bad block version");
  if (header.prev_block_hash != expected_prev) return Error("bad prev hash");
  if (header.bits != expected_bits)
    return Error(fmt::format("bad bits: expected 0x{:x}, got 0x{:x}", expected_bits, header.bits));

  std::vector<Hash256> txids;
  txids.reserve(txs.size());
  // The ids stay in block order: the merkle root depends on it, and later steps pair txids[i] with
  // txs[i].
  for (const auto& tx : txs) txids.push_back(transaction_id(tx));
  if (merkle_root(txids) != header.merkle_root) return Error("merkle mismatch");

  // DAX_TRY passes on an error of the check itself; a check that ran and found too little work is
  // the separate false below.
  bool pow_ok = DAX_TRY(check_proof_of_work(header));
  if (!pow_ok) return Error("insufficient PoW");

  // The sum is taken in 64 bits so that it cannot wrap near the end of the 32-bit range, then
  // clamped to that range. A clock at 4294967000 with 7200 seconds allowed gives 4294974200, which
  // becomes 4294967295.
  std::uint64_t limit = static_cast<std::uint64_t>(saturated_unix_time(clock)) + config.consensus.max_future_time_secs;
  limit = std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max());
  if (header.time > limit) return Error("future timestamp");

  // The coinbase stands at index 0 and nowhere else. The loops in this file that start at 1 rely
  // on this.
  if (!is_coinbase(txs[0])) return Error("missing coinbase");
  for (std::size_t i = 1; i < txs.size(); ++i)
    if (is_coinbase(txs[i])) return Error("extra coinbase");

  {
    // Equal txids would create the same outpoints, so repeats are refused before a transaction is
    // connected.
    TxidSet seen;
    seen.reserve(txids.size());
    for (const auto& id : txids)
      if (!seen.insert(id).second) return Error("duplicate txid");
  }

  u128 fees = 0;
  // Each transaction is connected before the next is checked. A later one can therefore spend an
  // output of an earlier one, and a second spend of the same coin finds it missing.
  for (std::size_t i = 1; i < txs.size(); ++i) {
    std::uint64_t fee = DAX_TRY(check_transaction_inputs_with(txs[i], work, height, config.consensus.max_money_atoms,
                                                              config.consensus.coinbase_maturity, batch));
    DAX_TRY_STATUS(connect_transaction_with_txid(txs[i], txids[i], work, height, false));
    fees += fee;
  }

  // The coinbase is checked last because its allowance depends on all the fees. With a subsidy of
  // 50 and fees of 3, claiming 53 passes, 54 is refused, and claiming less is allowed. It is not
  // connected to `work` here, so no transaction in the block can spend its outputs.
  DAX_TRY_STATUS(check_transaction_sanity(txs[0], config.consensus.max_money_atoms));
  u128 claimed = 0;
  for (const auto& out : txs[0].outputs) claimed += out.value;
  if (claimed > fees + block_subsidy(height, config)) return Error("coinbase overclaim");
  return txids;
}

// Lets a block without MUR transfers skip the second pass and its overlay. The coinbase at index 0
// is not looked at.
bool any_mur_marker(const std::vector<Transaction>& txs, std::string_view prefix) {
  for (std::size_t i = 1; i < txs.size(); ++i)
    if (!collect_mur_transfers(txs[i].outputs, prefix).empty()) return true;
  return false;
}

// The second-asset pass of a block whose own rules already hold (so the input
// checks of check_block_transactions cannot fail and are not repeated),
// applying the transfers to `ledger` in place and remembering in `changes`
// the entries they touched.
Status check_block_mur_in_place(const std::vector<Transaction>& txs, const std::vector<Hash256>& txids,
                                const UtxoView& base, MurLedger& ledger, std::uint32_t height, const NodeConfig& config,
                                MurLedgerUndo& changes) {
  const std::string& prefix = config.network.address_prefix;
  if (!any_mur_marker(txs, prefix)) return success();
  FeeRecipient payee = coinbase_payee_address(prefix, txs);
  const bool active = mur_active_at(config, height);
  // Starts again from the coins below the block, because the overlay of the first pass has already
  // lost the coins the transfers need to look up. `base` must therefore not yet include this
  // block.
  UtxoOverlay work(base);
  for (std::size_t i = 1; i < txs.size(); ++i) {
    if (!active && !collect_mur_transfers(txs[i].outputs, prefix).empty())
      return Error(fmt::format("MUR activates at block #{}", config.mur.activation_height));
    // `changes` gathers the touched entries over the whole block, so after a failure at a later
    // transaction the caller can undo the earlier ones too. This function restores nothing itself.
    DAX_TRY(validate_mur_transfers(txs[i], ledger, work, height, config, payee, changes));
    DAX_TRY_STATUS(connect_transaction_with_txid(txs[i], txids[i], work, height, false));
  }
  return success();
}

bool mur_switched_on(const NodeConfig& config) { return config.mur.enabled && config.features.mur_native_coin_enabled; }

}  // namespace

// Works on an overlay that is thrown away, so `utxos` stays as it was. Signatures are verified in
// place; names and MUR transfers are not part of this check.
Result<TxidSet> validate_block(const Block& block, const UtxoView& utxos, const Hash256& expected_prev,
                               std::uint32_t height, std::uint32_t expected_bits, const NodeConfig& config,
                               const Clock& clock) {
  UtxoOverlay work(utxos);
  auto txids = DAX_TRY(check_block_rules(block, work, expected_prev, height, expected_bits, config, clock, nullptr));
  return TxidSet(txids.begin(), txids.end());
}

// Replays `blocks` to get the ledger at this point, then checks the transactions after index 0,
// which is taken as the coinbase. Ledger and overlay are local, so a failure needs no undoing.
// Header rules and names are not checked.
Status check_block_transactions(const std::vector<Transaction>& transactions, std::span<const Block> blocks,
                                const UtxoView& utxos, std::uint32_t height, const NodeConfig& config) {
  MurLedger ledger = DAX_TRY(build_mur_ledger(config, blocks));
  UtxoOverlay work(utxos);
  const std::string& prefix = config.network.address_prefix;
  FeeRecipient payee = coinbase_payee_address(prefix, transactions);
  const bool active = mur_active_at(config, height);
  for (std::size_t i = 1; i < transactions.size(); ++i) {
    const Transaction& tx = transactions[i];
    if (!active && !collect_mur_transfers(tx.outputs, prefix).empty())
      return Error(fmt::format("MUR activates at block #{}", config.mur.activation_height));
    DAX_TRY(check_transaction_inputs(tx, work, height, config.consensus.max_money_atoms,
                                     config.consensus.coinbase_maturity));
    // Runs before the transaction is connected, since connecting erases the very coins this call
    // looks up through `work`.
    DAX_TRY(validate_mur_transfers(tx, ledger, work, height, config, payee));
    DAX_TRY_STATUS(connect_transaction(tx, work, height, false));
  }
  return success();
}

// The registry and the ledger each carry their own error, so a failure in one does not stop the
// other from being built.
ChainDerived build_chain_derived(const NodeConfig& config, std::span<const Block> blocks) {
  ChainDerived derived;
  derived.registry = build_kns_registry(config, blocks);
  derived.ledger = build_mur_ledger(config, blocks);
  return derived;
}

namespace {

// Registers the block's names; a failure leaves its error where the registry
// was, as a fresh build would.
void add_block_names(ChainDerived& derived, const Block& block, std::uint32_t height, const NodeConfig& config,
                     DerivedUndo* undo) {
  if (!derived.registry.ok()) return;
  KnsRegistry& registry = derived.registry.value();
  std::vector<std::string> added;
  Status status = add_kns_block(registry, block, height, config, &added);
  if (status.ok()) {
    if (undo != nullptr) undo->names_added = std::move(added);
    return;
  }
  // Names that got in before the failure are erased first, so the saved registry is the one from
  // below the block. It has to be moved out before the assignment below, because `registry` refers
  // to the slot that the error overwrites.
  if (undo != nullptr) {
    for (const std::string& name : added) registry.erase(name);
    undo->registry_before = std::move(registry);
  }
  derived.registry = std::move(status).error();
}

// The ledger was advanced in place by the transfers, except at the activation
// height, where a fresh build first credits the supply.
void settle_block_ledger(ChainDerived& derived, MurLedgerUndo changes, const Block& block, std::uint32_t height,
                         const NodeConfig& config, DerivedUndo* undo) {
  // Away from the activation height the ledger is already final, and only the touched entries need
  // keeping for a disconnect.
  if (!(mur_switched_on(config) && height == config.mur.activation_height)) {
    if (undo != nullptr) undo->ledger_changes = std::move(changes);
    return;
  }
  // At activation the ledger is made anew from an empty one and this block alone, replacing the
  // one advanced in place.
  MurLedger fresh;
  Status advanced = advance_mur_ledger(fresh, block, height, config);
  if (undo != nullptr) {
    // Rolled back before it is saved, so that `ledger_before` is the ledger as it stood below this
    // block. Without an undo record the old ledger is simply replaced.
    changes.restore(derived.ledger.value());
    undo->ledger_before = std::move(derived.ledger.value());
  }
  if (advanced.ok()) derived.ledger = std::move(fresh);
  else derived.ledger = std::move(advanced).error();
}

}  // namespace

// Every check that can refuse the block runs before the commit, so on failure `utxos` is untouched
// and the ledger has been restored. After the commit no error is returned: one met while updating
// the names or the ledger is stored in `derived` and refuses the next block instead. With a
// `batch`, the block's signatures are still unverified on return.
Result<TxidSet> connect_block_to(const Block& block, const ChainBlocks& below, std::uint32_t height, UtxoView& utxos,
                                 ChainDerived& derived, const NodeConfig& config, const Clock& clock,
                                 SignatureBatch* batch, BlockUndo* undo) {
  std::uint32_t bits = DAX_TRY(next_block_bits(config, below, below.size(), height));
  Hash256 prev{};
  if (!below.empty()) prev = block_header_hash(below.back().header);

  UtxoOverlay work(utxos);
  std::vector<Hash256> txids = DAX_TRY(check_block_rules(block, work, prev, height, bits, config, clock, batch));

  if (!derived.registry.ok()) return derived.registry.error();
  DAX_TRY_STATUS(check_block_kns_with_registry(block.transactions, derived.registry.value(), height, config));

  if (!derived.ledger.ok()) return derived.ledger.error();
  MurLedgerUndo ledger_changes;
  // Is given `utxos` and not `work`, because the transfers must see the coins as they were before
  // this block.
  Status mur = check_block_mur_in_place(block.transactions, txids, utxos, derived.ledger.value(), height, config,
                                        ledger_changes);
  if (!mur.ok()) {
    ledger_changes.restore(derived.ledger.value());
    return std::move(mur).error();
  }

  // Connecting the coinbase first can only fail on an outpoint the set already
  // holds; the other transactions were connected to `work` above.
  const Transaction& coinbase = block.transactions[0];
  for (std::size_t i = 0; i < coinbase.outputs.size(); ++i) {
    if (utxos.find(OutPoint{txids[0], static_cast<std::uint32_t>(i)}) != nullptr) {
      // The MUR pass has succeeded by now and changed the shared ledger, so this late refusal must
      // take those changes back as well.
      ledger_changes.restore(derived.ledger.value());
      return Error("duplicate created outpoint");
    }
  }
  // From here on the block counts as connected. The coins it spent are written to the undo record,
  // from which disconnect_block puts them back.
  std::move(work).commit(utxos, undo != nullptr ? &undo->spent : nullptr);
  for (std::size_t i = 0; i < coinbase.outputs.size(); ++i)
    utxos.insert(OutPoint{txids[0], static_cast<std::uint32_t>(i)}, CoinRecord{coinbase.outputs[i], height, true});

  DerivedUndo derived_undo;
  add_block_names(derived, block, height, config, undo != nullptr ? &derived_undo : nullptr);
  settle_block_ledger(derived, std::move(ledger_changes), block, height, config,
                      undo != nullptr ? &derived_undo : nullptr);
  // Stored only when there is something to restore; disconnect_block reads a null pointer as no
  // change to the derived records.
  if (undo != nullptr && !derived_undo.empty())
    undo->derived = std::make_unique<const DerivedUndo>(std::move(derived_undo));
  return TxidSet(txids.begin(), txids.end());
}

// Reverses connect_block_to, and so needs the same block, the undo record filled when it was
// connected, and a coin set with that block on top. Blocks must come off newest first.
void disconnect_block(const Block& block, const BlockUndo& undo, UtxoView& utxos, ChainDerived& derived) {
  // Outputs spent later in the block are gone already; erasing them is a no-op.
  for (const Transaction& tx : block.transactions) {
    const Hash256 txid = transaction_id(tx);
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) utxos.erase(OutPoint{txid, static_cast<std::uint32_t>(i)});
  }
  // Each coin returns with its full record, including its height and coinbase flag, so maturity is
  // judged as before.
  for (const auto& [outpoint, coin] : undo.spent) utxos.insert(outpoint, coin);
  if (undo.derived == nullptr) return;

  const DerivedUndo& changes = *undo.derived;
  // A saved registry exists only if adding the block's names failed and an error took its place;
  // otherwise removing the added names is enough. The record is const, so the saved registry is
  // copied and stays in it.
  if (changes.registry_before) {
    derived.registry = *changes.registry_before;
  } else if (derived.registry.ok()) {
    for (const std::string& name : changes.names_added) derived.registry.value().erase(name);
  }
  // Set only for a block at the activation height, where the whole ledger was replaced. Other
  // blocks put back just the entries they touched.
  if (changes.ledger_before) {
    derived.ledger = *changes.ledger_before;
  } else if (derived.ledger.ok()) {
    changes.ledger_changes.restore(derived.ledger.value());
  }
}

namespace {

// connect_block; with `verified`, the block's signature checks go there
// unverified, for a caller that knows they pass.
Result<Hash256> connect_block_checking(ChainState& state, Block block, const NodeConfig& config, const Clock& clock,
                                       SignatureBatch* verified) {
  // With five blocks stored the new one gets height 5, and an empty chain gives 1, the same rule
  // as next_spend_height in the mempool code.
  const std::uint32_t height = state.blocks.empty() ? 1 : static_cast<std::uint32_t>(state.blocks.size());
  ChainCache& cache = refreshed_chain_cache(state, config);
  BlockUndo undo;
  // The map and the cache change only when the block connects.
  UtxoMapView utxos(state.utxos);
  (void)DAX_TRY(connect_block_to(block, ChainBlocks(state.blocks), height, utxos, cache.derived, config, clock,
                                 verified, cache.has_undo() ? &undo : nullptr));
  // The hash and the header time are read before the block is moved into the chain below.
  Hash256 hash = block_header_hash(block.header);
  record_connected_block(cache, std::move(undo), block.header.time);
  state.blocks.push_back(std::move(block));
  stamp_chain_cache(cache, state);
  // The block's own transactions leave the pool, and so does whatever spends
  // a coin the block spent or claims a name it registered: no block could
  // hold it now, and it would only keep a place in the pool.
  refill_mempool(state, std::move(state.mempool), config);
  return hash;
}

// Fewer signature checks than this are not worth a trial connect.
constexpr std::size_t kRunChecksWorthSharing = 64;

// Each input after the coinbase carries one signature, so this count is the number of checks. Two
// blocks with 40 and 24 such inputs reach the threshold of 64.
std::size_t signed_inputs(std::span<const Block> blocks) {
  std::size_t inputs = 0;
  for (const Block& block : blocks)
    for (std::size_t t = 1; t < block.transactions.size(); ++t) inputs += block.transactions[t].inputs.size();
  return inputs;
}

// Whether every block of `blocks` would connect on top of `state` with every
// signature check passing, the checks verified across cores. The trial works
// on an overlay and a copy of the derived records, so `state` stays as it is;
// it is the same computation the connect repeats, so its checks are the very
// ones the connect would make.
bool run_connects_with_valid_signatures(ChainState& state, std::span<const Block> blocks, const NodeConfig& config,
                                        const Clock& clock) {
  ChainCache& cache = refreshed_chain_cache(state, config);
  // A copy, because connect_block_to advances the derived records in place and the trial must not
  // reach the cache.
  ChainDerived derived = cache.derived;
  ConstUtxoMapView base(state.utxos);
  // One overlay serves the whole run, so a block can spend what an earlier block of the run
  // created.
  UtxoOverlay utxos(base);
  SignatureBatch checks;
  const std::size_t first_height = state.blocks.empty() ? 1 : state.blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto height = static_cast<std::uint32_t>(first_height + i);
    // Block i is judged on the stored chain plus the i blocks before it. On a chain of 100 blocks,
    // i = 2 is tried at height 102 above blocks 0 and 1 of the run.
    auto connected = connect_block_to(blocks[i], ChainBlocks(state.blocks, blocks.first(i)), height, utxos, derived,
                                      config, clock, &checks, nullptr);
    if (!connected.ok()) return false;
  }
  // The signatures are verified only after the whole run has connected. The queued checks point
  // into `blocks`, which must not be moved from before this.
  return checks.verify_all();
}

}  // namespace

Result<Hash256> connect_block(ChainState& state, Block block, const NodeConfig& config, const Clock& clock) {
  return connect_block_checking(state, std::move(block), config, clock, nullptr);
}

// Connects blocks in order and stops at the first failure; `connected` then counts those before it
// and `status` holds its error. Each block tried is moved from, the failing one included, while
// later ones are left untouched. An empty chain gets no trial.
BlockRunOutcome connect_block_run(ChainState& state, std::span<Block> blocks, const NodeConfig& config,
                                  const Clock& clock) {
  // A run that fails its trial is connected one block at a time with each
  // signature checked in place, so the blocks before the failing one connect
  // and its error is the one a lone connect gives.
  const bool verified = !state.blocks.empty() && signed_inputs(blocks) >= kRunChecksWorthSharing &&
                        run_connects_with_valid_signatures(state, blocks, config, clock);
  BlockRunOutcome outcome;
  // Only collects the checks that the trial has already verified; it is never verified here.
  // Passing it is what makes the connect skip the signature work.
  SignatureBatch already_verified;
  for (Block& block : blocks) {
    auto connected =
        connect_block_checking(state, std::move(block), config, clock, verified ? &already_verified : nullptr);
    if (!connected.ok()) {
      outcome.status = std::move(connected).error();
      return outcome;
    }
    ++outcome.connected;
    // The collected checks refer to the block just handed over and are of no further use, so the
    // batch starts empty for the next one.
    already_verified = SignatureBatch();
  }
  return outcome;
}

}  // namespace dax
