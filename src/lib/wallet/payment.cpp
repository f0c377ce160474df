#include "wallet/payment.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "chain/utxo.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "util/hex.hpp"
#include "util/integer.hpp"

namespace dax {

namespace {

// The key hash of a stored public key text, or nothing when the text is not a
// public key (the lookup by script then fails on it).
std::optional<Hash160> stored_key_hash(const WalletKey& key) {
  auto sec = hex_decode(key.public_key_hex);
  if (!sec.ok() || sec->empty()) return std::nullopt;
  const std::optional<CompressedPublicKey> compressed = compress_public_key(*sec);
  if (!compressed) return std::nullopt;
  return hash160(*compressed);
}

// find_wallet_key_for_script's answer by position, with every key parsed once
// instead of once per coin: the first key of a hash owns it, and a malformed
// key before the owner (or anywhere, for a coin no key owns) fails the lookup.
class KeyIndex {
 public:
  explicit KeyIndex(std::span<const WalletKey> keys) : keys_(keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::optional<Hash160> hash = stored_key_hash(keys[i]);
      if (!hash) {
        first_malformed_ = std::min(first_malformed_, i);
        continue;
      }
      first_owner_.emplace(*hash, i);  // keeps the earliest key of a hash
    }
  }

  // The owner's position; nothing for a coin no key owns.
  Result<std::optional<std::size_t>> owner(ByteView script) const {
    const std::optional<Hash160> hash = p2pkh_key_hash(script);
    if (!hash) return std::optional<std::size_t>{};
    const auto found = first_owner_.find(*hash);
    const std::size_t owner = found == first_owner_.end() ? kNone : found->second;
    if (first_malformed_ < owner) {
      // Let the lookup itself report the malformed key, with its own message.
      auto lookup = find_wallet_key_for_script(keys_, script);
      if (!lookup.ok()) return std::move(lookup).error();
      return Error(kMalformedPublicKey);
    }
    if (owner == kNone) return std::optional<std::size_t>{};
    return std::optional<std::size_t>(owner);
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::span<const WalletKey> keys_;
  std::map<Hash160, std::size_t> first_owner_;
  std::size_t first_malformed_ = kNone;
};

struct Candidate {
  bool not_first = false;  // does not pay the caller's preferred script
  std::size_t key_index = 0;
  std::uint32_t height = 0;
  const OutPoint* outpoint = nullptr;
  const CoinRecord* coin = nullptr;

  [[nodiscard]] auto order() const { return std::tie(not_first, key_index, height, *outpoint); }
};

}  // namespace

bool ScriptLess::operator()(ByteView a, ByteView b) const {
  if (a.size() != b.size()) return a.size() < b.size();
  return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
}

bool wallet_coin_spendable(const CoinRecord& coin, std::uint32_t tip_height, std::uint32_t maturity) {
  if (!coin.is_coinbase) return true;
  const std::uint32_t age = coin.height > tip_height ? 0 : tip_height - coin.height;
  return age >= maturity;
}

std::uint64_t script_set_balance(const ChainState& chain, const ScriptSet& scripts, std::uint32_t maturity,
                                 bool include_immature) {
  if (scripts.empty()) return 0;
  const std::uint32_t tip = tip_height(chain);
  std::uint64_t sum = 0;
  for (const auto& [outpoint, coin] : chain.utxos) {
    if (!scripts.contains(ByteView(coin.tx_out.script_pubkey))) continue;
    if (!include_immature && !wallet_coin_spendable(coin, tip, maturity)) continue;
    // A valid chain cannot reach the limit; clamp rather than wrap if one did.
    sum = add_saturating(sum, coin.tx_out.value);
  }
  return sum;
}

ScriptSetBalances script_set_balances(const ChainState& chain, const ScriptSet& scripts, std::uint32_t maturity) {
  ScriptSetBalances out;
  if (scripts.empty()) return out;
  const std::uint32_t tip = tip_height(chain);
  for (const auto& [outpoint, coin] : chain.utxos) {
    if (!scripts.contains(ByteView(coin.tx_out.script_pubkey))) continue;
    out.total = add_saturating(out.total, coin.tx_out.value);
    if (wallet_coin_spendable(coin, tip, maturity)) out.spendable = add_saturating(out.spendable, coin.tx_out.value);
  }
  return out;
}

Result<std::uint64_t> wallet_balances(std::span<const WalletKey> keys, const ChainState& chain, std::uint32_t maturity,
                                      bool include_immature) {
  ScriptSet scripts;
  for (const WalletKey& key : keys) {
    const Address address = DAX_TRY(decode_address(key.address));
    scripts.insert(p2pkh_script_for_address(address));
  }
  return script_set_balance(chain, scripts, maturity, include_immature);
}

Result<CoinSelection> select_wallet_coins(const ChainState& chain, std::span<const WalletKey> keys,
                                          std::uint32_t maturity, std::uint64_t need, ByteView first_script) {
  const std::uint32_t tip = tip_height(chain);
  const KeyIndex key_index(keys);

  // A coin a pooled transaction spends is gone once the next block comes:
  // taking it would only have the pool refuse the payment as a double spend.
  std::unordered_set<OutPoint, OutPointHasher> pooled_spends;
  for (const Transaction& pooled : chain.mempool)
    for (const TxIn& in : pooled.inputs) pooled_spends.insert(in.previous_output);

  // The map's iteration order changes from run to run; the walk is sorted so
  // that one chain, mempool and wallet always build the same transaction.
  std::vector<Candidate> candidates;
  for (const auto& [outpoint, coin] : chain.utxos) {
    if (!wallet_coin_spendable(coin, tip, maturity) || pooled_spends.contains(outpoint)) continue;
    const std::optional<std::size_t> owner = DAX_TRY(key_index.owner(coin.tx_out.script_pubkey));
    if (!owner) continue;
    Candidate c;
    c.not_first = first_script.empty() || !std::ranges::equal(coin.tx_out.script_pubkey, first_script);
    c.key_index = *owner;
    c.height = coin.height;
    c.outpoint = &outpoint;
    c.coin = &coin;
    candidates.push_back(c);
  }
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) { return a.order() < b.order(); });

  CoinSelection selection;
  for (const Candidate& c : candidates) {
    if (c.coin->tx_out.value > std::numeric_limits<std::uint64_t>::max() - selection.total)
      return Error("selection overflow");
    selection.total += c.coin->tx_out.value;
    selection.coins.push_back(SelectedCoin{*c.outpoint, *c.coin, keys[c.key_index]});
    // Tested after taking the coin, so a need of 0 still takes one.
    if (selection.total >= need) break;
  }
  return selection;
}

Result<WalletKey> require_wallet_key(const WalletFile& wallet) {
  const WalletKey* key = default_wallet_key(wallet);
  if (key == nullptr) return Error("wallet empty");
  return *key;
}

std::vector<TxIn> unsigned_inputs_from_coins(std::span<const SelectedCoin> coins) {
  std::vector<TxIn> inputs;
  inputs.reserve(coins.size());
  for (const SelectedCoin& c : coins) inputs.push_back(TxIn{c.outpoint, Bytes{}, 0xFFFFFFFF});
  return inputs;
}

Status sign_wallet_inputs(Transaction& tx, std::span<const SelectedCoin> coins) {
  for (std::size_t i = 0; i < coins.size(); ++i) {
    const WalletKey& key = coins[i].key;
    const SecretKey secret = DAX_TRY(parse_secret_key_hex(key.secret_key_hex));
    const Bytes sec = DAX_TRY(hex_decode(key.public_key_hex));
    const std::optional<CompressedPublicKey> public_key = sec.empty() ? std::nullopt : compress_public_key(sec);
    if (!public_key) return Error(kMalformedPublicKey);
    // The digest leaves the other inputs' scripts out, so signing in place
    // input after input gives the same result in any order.
    const Hash256 digest = DAX_TRY(signature_hash(tx, i, coins[i].coin.tx_out.script_pubkey));
    const Bytes signature = sign_digest(secret, digest);
    tx.inputs[i].signature_script = DAX_TRY(build_signature_script(*public_key, signature));
  }
  return success();
}

Result<Transaction> build_payment_transaction(const WalletFile& wallet, const ChainState& chain,
                                              const NodeConfig& config, const Address& recipient, std::uint64_t amount,
                                              std::uint64_t fee) {
  if (recipient.prefix != config.network.address_prefix) return Error("recipient network mismatch");
  if (fee > std::numeric_limits<std::uint64_t>::max() - amount) return Error("amount overflow");
  const std::uint64_t need = amount + fee;
  if (need > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");

  const CoinSelection selection =
      DAX_TRY(select_wallet_coins(chain, wallet.keys, config.consensus.coinbase_maturity, need));
  if (selection.total < need) return Error("insufficient spendable balance");

  Transaction tx;
  tx.version = 1;
  tx.locktime = 0;
  tx.outputs.push_back(TxOut{amount, p2pkh_script_for_address(recipient)});

  const std::uint64_t change = selection.total - need;
  if (change > 0) {
    // Only a payment with change needs a default key.
    const WalletKey change_key = DAX_TRY(require_wallet_key(wallet));
    const Address change_address = DAX_TRY(decode_address(change_key.address));
    if (change_address.prefix != config.network.address_prefix) return Error("address prefix mismatch");
    if (change > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
    tx.outputs.push_back(TxOut{change, p2pkh_script_for_key_hash(change_address.key_hash)});
  }

  tx.inputs = unsigned_inputs_from_coins(selection.coins);
  DAX_TRY_STATUS(sign_wallet_inputs(tx, selection.coins));
  return tx;
}

}  // namespace dax
