/*
 * Builds a registration by settling what can refuse it before choosing coins: service and height,
 * name, addresses, then price. The total of marker, price and fee decides the coins and the
 * change, and outputs are complete before the inputs are signed. The finished transaction then
 * goes through the registry's own mempool check, so a result that breaks those rules is returned
 * as an error.
 */
#include "names/kns_registration.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "names/kns_name.hpp"
#include "names/kns_registry.hpp"
#include "wallet/payment.hpp"

namespace dax {

namespace {

// Asks whether a + b would wrap without computing it; max - a itself cannot wrap.
bool add_overflows(std::uint64_t a, std::uint64_t b) { return b > std::numeric_limits<std::uint64_t>::max() - a; }

}  // namespace

Result<Transaction> build_kns_registration_tx(const WalletFile& wallet, const ChainState& chain,
                                              const NodeConfig& config, std::string_view name, const Address& target,
                                              std::uint64_t fee) {
  if (!config.kns.enabled) return Error("KNS is disabled on this network");
  // Genesis is height 0, so three blocks make the next height 3. An empty chain still gives 1, as
  // height 0 registers nothing.
  const auto next_height = static_cast<std::uint32_t>(std::max<std::size_t>(1, chain.blocks.size()));
  if (next_height < config.kns.activation_height)
    return Error(fmt::format("KNS activates at block #{}", config.kns.activation_height));

  // This walks the whole chain, and a malformed name already fails here. The lookup does not hand
  // back the canonical form, so it is derived again below.
  const std::optional<KnsRecord> existing = DAX_TRY(resolve_kns_name(config, chain.blocks, name));
  if (existing) return Error("KNS name already registered");
  const std::string canonical = DAX_TRY(normalize_kns_name(name, config.kns.max_label_chars));

  if (target.prefix != config.network.address_prefix) return Error("KNS target address network mismatch");
  const Address treasury =
      DAX_TRY(decode_address_for_network(config.kns.protocol_address, config.network.address_prefix));
  const std::uint64_t price = DAX_TRY(kns_price(config, canonical));

  const std::uint64_t marker_value = config.kns.marker_output_atoms;
  // The order matters: the second test adds marker_value and price, which the first has shown not
  // to wrap. The sum for need relies on both.
  if (add_overflows(marker_value, price) || add_overflows(marker_value + price, fee))
    return Error("KNS payment overflow");
  const std::uint64_t need = marker_value + price + fee;

  const CoinSelection selection =
      DAX_TRY(select_wallet_coins(chain, wallet.keys, config.consensus.coinbase_maturity, need));
  // Guarantees that the change subtraction further down cannot wrap.
  if (selection.total < need) return Error("insufficient spendable balance for KNS registration");

  Transaction tx;
  tx.version = 1;
  tx.locktime = 0;
  if (price > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
  tx.outputs.push_back(TxOut{price, p2pkh_script_for_address(treasury)});
  if (marker_value > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
  // The marker always names the canonical name and the canonical target text.
  tx.outputs.push_back(TxOut{marker_value, kns_marker_script(canonical, fmt_address(target))});

  // The fee has no output; it is what the inputs leave over. Coins of 100 with price 60, marker 1
  // and fee 5 need 66 and give 34 back.
  const std::uint64_t change = selection.total - need;
  if (change > 0) {
    // Only a registration with change needs a default key.
    const WalletKey change_key = DAX_TRY(require_wallet_key(wallet));
    const Address change_address =
        DAX_TRY(decode_address_for_network(change_key.address, config.network.address_prefix));
    if (change > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
    tx.outputs.push_back(TxOut{change, p2pkh_script_for_key_hash(change_address.key_hash)});
  }

  tx.inputs = unsigned_inputs_from_coins(selection.coins);
  DAX_TRY_STATUS(sign_wallet_inputs(tx, selection.coins));
  // Rebuilds the registry from the same blocks and checks the marker value, the name and the
  // treasury payment as admission would.
  DAX_TRY_STATUS(check_kns_mempool_tx(tx, chain.blocks, next_height, config));
  return tx;
}

}  // namespace dax
