// The wallet's DAX balances, the coin walk that every transaction builder
// shares, the unsigned inputs and signing of the picked coins, and the
// payment builder. Everything works on a chain state and a wallet the caller
// has loaded; nothing is stored or changed.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

// One wallet coin picked by the coin walk, with a copy of the key that owns it.
struct SelectedCoin {
  OutPoint outpoint;
  CoinRecord coin;
  WalletKey key;
  friend bool operator==(const SelectedCoin&, const SelectedCoin&) = default;
};

// The picked coins in walk order (the order of the inputs) and their sum,
// which falls short of the need when the wallet's coins do not cover it.
struct CoinSelection {
  std::vector<SelectedCoin> coins;
  std::uint64_t total = 0;
};

// Orders scripts by length, then bytes; any strict order does for a set.
struct ScriptLess {
  using is_transparent = void;
  bool operator()(ByteView a, ByteView b) const;
};
using ScriptSet = std::set<Bytes, ScriptLess>;

// The wallet's maturity rule: a coinbase coin is spendable once the tip
// height (blocks - 1) is at least `maturity` above the coin's height. This is
// one block later than consensus allows; other coins are always spendable.
bool wallet_coin_spendable(const CoinRecord& coin, std::uint32_t tip_height, std::uint32_t maturity);

// The sum of the unspent outputs paying a script of the set; without
// `include_immature` a coinbase coin counts only when the wallet rule allows it.
std::uint64_t script_set_balance(const ChainState& chain, const ScriptSet& scripts, std::uint32_t maturity,
                                 bool include_immature);

// script_set_balance without and with the immature coins, from one walk over
// the unspent outputs.
struct ScriptSetBalances {
  std::uint64_t spendable = 0;
  std::uint64_t total = 0;
};
ScriptSetBalances script_set_balances(const ChainState& chain, const ScriptSet& scripts, std::uint32_t maturity);

// script_set_balance over the pay-to-key-hash scripts of the keys' addresses;
// fails with the decoding error of the first address that does not decode.
Result<std::uint64_t> wallet_balances(std::span<const WalletKey> keys, const ChainState& chain, std::uint32_t maturity,
                                      bool include_immature);

// The coin walk: takes spendable wallet coins (of any key) until their sum
// reaches `need`; a need of 0 still takes one coin. Coins a pooled
// transaction spends are left out. The order is fixed for a given chain,
// mempool and wallet: coins paying `first_script` (when not empty) come
// first, then by owning key's position, height and outpoint.
// Fails with "selection overflow" or a key-lookup error; a malformed key fails
// the walk as soon as one spendable pay-to-key-hash coin needs it for lookup.
Result<CoinSelection> select_wallet_coins(const ChainState& chain, std::span<const WalletKey> keys,
                                          std::uint32_t maturity, std::uint64_t need, ByteView first_script = {});

// The wallet's default key (the change key of every builder), or "wallet empty".
Result<WalletKey> require_wallet_key(const WalletFile& wallet);

// One input per coin, in order, each with an empty signature script and
// sequence 0xFFFFFFFF.
std::vector<TxIn> unsigned_inputs_from_coins(std::span<const SelectedCoin> coins);

// Signs input i with the key of coin i against that coin's script.
Status sign_wallet_inputs(Transaction& tx, std::span<const SelectedCoin> coins);

// A signed payment of `amount` to `recipient` with exactly `fee` left over,
// change going to the default key. Neither the fee nor the mempool is checked:
// admission does that.
Result<Transaction> build_payment_transaction(const WalletFile& wallet, const ChainState& chain,
                                              const NodeConfig& config, const Address& recipient, std::uint64_t amount,
                                              std::uint64_t fee);

}  // namespace dax
