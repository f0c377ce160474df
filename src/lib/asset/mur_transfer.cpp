/*
 * Builds and signs a one-marker MUR transfer from the wallet's key, or returns the first error
 * met. Activation and address checks come first, then the MUR balance, then the choice of DAX
 * coins for the marker output and any DAX fee. Outputs and inputs are filled from that choice and
 * signed, and the signed transaction must pass the mempool's MUR check before it is returned.
 */
#include "asset/mur_transfer.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "util/text.hpp"
#include "wallet/payment.hpp"

namespace dax {

Result<Transaction> build_mur_transfer_tx(const WalletFile& wallet, const ChainState& chain, const NodeConfig& config,
                                          const Address& recipient, u128 amount_units, std::uint64_t dax_fee_atoms,
                                          u128 mur_fee_units, std::string_view fee_asset) {
  // Genesis sits at index 0, so the block count is the next block's height: 5 blocks give 5. An
  // empty chain counts as height 1.
  const auto next_height = static_cast<std::uint32_t>(std::max<std::size_t>(1, chain.blocks.size()));
  if (!mur_active_at(config, next_height))
    return Error(fmt::format("MUR activates at block #{}", config.mur.activation_height));
  if (recipient.prefix != config.network.address_prefix) return Error("recipient network mismatch");

  const WalletKey source_key = DAX_TRY(require_wallet_key(wallet));
  const Address source_address = DAX_TRY(decode_address(source_key.address));
  if (source_address.prefix != config.network.address_prefix) return Error("address prefix mismatch");
  // The ledger is keyed by address text as written, so the balance lookup and the marker must
  // share this one spelling.
  const std::string source = fmt_address(source_address);

  const u128 balance = DAX_TRY(mur_balance_with_pending(config, chain, source));
  const std::string asset = ascii_upper(trim_unicode(fee_asset));
  u128 mur_needed = amount_units;
  if (asset == "MUR") {
    // Tested before the addition, because u128 wraps silently.
    if (mur_fee_units > kU128Max - amount_units) return Error("MUR amount overflow");
    mur_needed += mur_fee_units;
  }
  if (balance < mur_needed) return Error("insufficient MUR balance");

  std::uint64_t dax_needed = config.mur.marker_output_atoms;
  if (asset == "DAX") {
    if (dax_fee_atoms > std::numeric_limits<std::uint64_t>::max() - dax_needed) return Error("DAX fee overflow");
    dax_needed += dax_fee_atoms;
  }

  // The source's own coins go first: the transfer is authorised only by an
  // input that spends one of them.
  const Bytes source_script = p2pkh_script_for_address(source_address);
  const CoinSelection selection =
      DAX_TRY(select_wallet_coins(chain, wallet.keys, config.consensus.coinbase_maturity, dax_needed, source_script));
  if (selection.total < dax_needed) return Error("insufficient DAX balance for MUR transaction marker/fee");

  // An unknown asset added nothing to either need above, so it is refused only here, after any
  // balance shortage.
  if (amount_units == 0) return Error("MUR amount must be non-zero");
  if (amount_units > MUR_SUPPLY_UNITS) return Error("MUR amount exceeds supply");
  if (asset != "DAX" && asset != "MUR") return Error("MUR fee asset must be DAX or MUR");
  if (asset == "MUR" && !config.mur.allow_fee_in_mur) return Error("MUR fee payment is disabled on this network");

  const std::string marker = fmt::format("MUR1|transfer|{}|{}|{}|{}|{}", source, fmt_address(recipient),
                                         u128_to_string(amount_units), u128_to_string(mur_fee_units), asset);
  Transaction tx;
  tx.version = 1;
  tx.locktime = 0;
  if (config.mur.marker_output_atoms > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
  tx.outputs.push_back(TxOut{config.mur.marker_output_atoms, Bytes(marker.begin(), marker.end())});

  // Cannot wrap, since the total was checked above. The DAX fee has no output; it is what the
  // inputs exceed the outputs by: coins of 1000, a marker of 100 and a fee of 50 leave 850 as
  // change.
  const std::uint64_t change = selection.total - dax_needed;
  if (change > 0) {
    if (change > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
    tx.outputs.push_back(TxOut{change, source_script});
  }

  tx.inputs = unsigned_inputs_from_coins(selection.coins);
  DAX_TRY_STATUS(sign_wallet_inputs(tx, selection.coins));
  (void)DAX_TRY(check_mur_mempool_tx(tx, chain, next_height, config));
  return tx;
}

}  // namespace dax
