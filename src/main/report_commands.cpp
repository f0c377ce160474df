/*
 * Prints chain and wallet figures to the command's output stream. The info and balance commands
 * take their coin figures from the same helper, so both apply the same maturity rule. Info gathers
 * its whole document before printing, so an error leaves no partial output, while balance writes
 * line by line. The mempool listing needs only the chain, and the wallet listing only the wallet
 * file.
 */
#include "report_commands.hpp"

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "output_format.hpp"
#include "store/chain_store.hpp"
#include "wallet/payment.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {
namespace {

struct WalletCoins {
  std::uint64_t spendable = 0;
  std::uint64_t total = 0;
  // Derived, not stored: total 7 and spendable 5 give 2. The comparison keeps the unsigned
  // subtraction from wrapping should spendable ever exceed total.
  [[nodiscard]] std::uint64_t immature() const { return total > spendable ? total - spendable : 0; }
};

// Both sums run over the same keys, state and maturity and differ only in the last flag, which
// makes their difference meaningful. A failure of either fails the whole result.
Result<WalletCoins> wallet_coins(const WalletFile& wallet, const ChainState& state, const NodeConfig& config) {
  WalletCoins coins;
  coins.spendable = DAX_TRY(wallet_balances(wallet.keys, state, config.consensus.coinbase_maturity, false));
  coins.total = DAX_TRY(wallet_balances(wallet.keys, state, config.consensus.coinbase_maturity, true));
  return coins;
}

}  // namespace

Status cmd_info(const CommandContext& ctx) {
  const NodeConfig& config = ctx.config;
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(config));
  const ChainState& state = *loaded;
  const WalletFile wallet = DAX_TRY(load_wallet(config));
  const WalletCoins coins = DAX_TRY(wallet_coins(wallet, state, config));

  // A second-asset balance that cannot be computed shows as 0 here; "balance"
  // reports the error instead.
  u128 mur_units = 0;
  // Looks at the default key alone, whereas the coin figures cover every key in the wallet.
  // Without a default key the amount stays 0.
  if (const WalletKey* key = default_wallet_key(wallet)) {
    auto balance = mur_balance_with_pending(config, state, key->address);
    if (balance.ok()) mur_units = balance.value();
  }

  nlohmann::json doc = nlohmann::json::object();
  doc["bestblockhash"] = block_hash_hex(tip_hash(state));
  doc["chain"] = config.network.name;
  doc["feature_notice"] = feature_summary_line(config);
  doc["height"] = tip_height(state);
  doc["kns_activation_height"] = config.kns.activation_height;
  doc["kns_enabled"] = config.kns.enabled;
  doc["kns_protocol_address"] = config.kns.protocol_address;
  doc["kns_protocol_name"] = config.kns.protocol_name;
  doc["mempool_txs"] = state.mempool.size();
  doc["mur_activation_height"] = config.mur.activation_height;
  // Both switches must be on, the same condition the preflight check uses.
  doc["mur_enabled"] = config.mur.enabled && config.features.mur_native_coin_enabled;
  doc["mur_protocol_address"] = config.mur.protocol_address;
  // A conversion error here returns before print_document, so nothing has been printed yet.
  doc["wallet_spendable_dax"] = DAX_TRY(coin_text_checked(coins.spendable));
  doc["wallet_immature_dax"] = DAX_TRY(coin_text_checked(coins.immature()));
  doc["wallet_total_dax"] = DAX_TRY(coin_text_checked(coins.total));
  doc["wallet_total_mur"] = format_mur_amount(mur_units);
  print_document(ctx.out, doc);
  return success();
}

Status cmd_balance(const CommandContext& ctx) {
  const NodeConfig& config = ctx.config;
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(config));
  const ChainState& state = *loaded;
  const WalletFile wallet = DAX_TRY(load_wallet(config));
  const WalletCoins coins = DAX_TRY(wallet_coins(wallet, state, config));

  // Each line is checked as it is written, so earlier lines stay printed.
  ctx.out << fmt::format("spendable: {} DAX\n", DAX_TRY(coin_text_checked(coins.spendable)));
  ctx.out << fmt::format("immature:  {} DAX\n", DAX_TRY(coin_text_checked(coins.immature())));
  ctx.out << fmt::format("total:     {} DAX\n", DAX_TRY(coin_text_checked(coins.total)));

  // Without a default key the line is left out, where "info" shows a zero amount.
  if (const WalletKey* key = default_wallet_key(wallet)) {
    const u128 units = DAX_TRY(mur_balance_with_pending(config, state, key->address));
    ctx.out << fmt::format("mur:       {} MUR\n", format_mur_amount(units));
  }
  return success();
}

Status cmd_mempool(const CommandContext& ctx) {
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(ctx.config));
  const ChainState& state = *loaded;
  ctx.out << fmt::format("mempooltx: {}\n", state.mempool.size());
  for (const Transaction& tx : state.mempool) ctx.out << fmt_hash_hex(transaction_id(tx)).view() << "\n";
  return success();
}

Status cmd_wallet_list(const CommandContext& ctx) {
  const WalletFile wallet = DAX_TRY(load_wallet(ctx.config));
  // An empty wallet is a success with a hint, not an error.
  if (wallet.keys.empty()) {
    ctx.out << "wallet empty; run wallet-new\n";
    return success();
  }
  // Points at an element of wallet.keys. The loop finds the default by comparing addresses, so it
  // must go through the keys by reference; a copy of each key would never match and no row would
  // get the "*".
  const WalletKey* default_key = default_wallet_key(wallet);
  // The secret key is never shown.
  for (const WalletKey& key : wallet.keys) {
    ctx.out << fmt::format("{} {} label={} created_height={}\n", &key == default_key ? "*" : " ", key.address,
                           key.label, key.created_height);
  }
  return success();
}

}  // namespace dax
