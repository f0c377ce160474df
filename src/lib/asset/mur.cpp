/*
 * Keeps MUR balances in a ledger derived from marker outputs of DAX transactions. A marker script
 * is parsed into a transfer, and apply_mur_transfer moves its units between addresses. Chain
 * replay goes block by block through advance_mur_ledger, which also brings in the supply once, at
 * the activation height. Single transactions go through validate_transfers, which adds the tests
 * for activation and for an authorizing input. Because transfers change the ledger as they go,
 * MurLedgerUndo records old balances so that a failed transaction can be taken back.
 */
#include "asset/mur.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

// In order: "MUR1", "transfer", source, destination, amount, fee and fee asset.
constexpr std::size_t kMarkerFields = 7;

bool mur_switched_on(const NodeConfig& config) { return config.mur.enabled && config.features.mur_native_coin_enabled; }

Error marker_value_error(const NodeConfig& config) {
  return Error(fmt::format("MUR marker output must be exactly {} atom(s)", config.mur.marker_output_atoms));
}

// Applies the transfers in output order, so a later one can spend what an earlier one brought in,
// and gives the sum of the fees paid in MUR. On an error the earlier transfers stay applied; a
// caller that needs the old ledger back passes undo and restores it.
Result<u128> validate_transfers(const Transaction& tx, MurLedger& ledger, const UtxoView& utxos, std::uint32_t height,
                                const NodeConfig& config, const FeeRecipient& fee_recipient, MurLedgerUndo* undo) {
  const auto transfers = collect_mur_transfers(tx.outputs, config.network.address_prefix);
  // Leaves before the activation test, so a transaction without markers passes at any height.
  if (transfers.empty()) return u128{0};
  if (!mur_active_at(config, height))
    return Error(fmt::format("MUR activates at block #{}", config.mur.activation_height));

  u128 fee_total = 0;
  for (const MurTransfer& transfer : transfers) {
    if (transfer.output_value != config.mur.marker_output_atoms) return marker_value_error(config);

    // The parser already decoded the source, so this cannot fail here.
    const Address source = DAX_TRY(decode_address_for_network(transfer.from_address, config.network.address_prefix));
    const Bytes source_script = p2pkh_script_for_address(source);
    // One input that spends an output locked to the source address is enough, whatever its value.
    // An input whose coin is not in the view does not count.
    const bool authorized = std::any_of(tx.inputs.begin(), tx.inputs.end(), [&](const TxIn& in) {
      const CoinRecord* coin = utxos.find(in.previous_output);
      return coin != nullptr && coin->tx_out.script_pubkey == source_script;
    });
    if (!authorized) return Error("MUR transfer is not authorized by a DAX input from the source address");

    // Fees in DAX stay out of the sum: transfers with fees of 5 MUR units and 3 DAX units give 5.
    if (transfer.fee_asset == "MUR" && __builtin_add_overflow(fee_total, transfer.fee_units, &fee_total))
      return Error("MUR fee overflow");

    // These are the addresses the transfer may write to, and they must be saved before it does.
    if (undo != nullptr) {
      undo->remember(ledger, transfer.from_address);
      undo->remember(ledger, transfer.to_address);
      if (fee_recipient) undo->remember(ledger, *fee_recipient);
    }
    DAX_TRY_STATUS(apply_mur_transfer(ledger, transfer, fee_recipient));
  }
  return fee_total;
}

}  // namespace

void MurLedgerUndo::remember(const MurLedger& ledger, const std::string& key) {
  // The first value saved stays, so after several transfers the record still holds the balances
  // from before them all.
  if (saved_.contains(key)) return;
  const auto it = ledger.find(key);
  saved_.emplace(key, it == ledger.end() ? std::nullopt : std::optional<u128>(it->second));
}

void MurLedgerUndo::restore(MurLedger& ledger) const {
  for (const auto& [key, value] : saved_) {
    // An address that had no entry is erased rather than set to zero, which gives the ledger its
    // old set of keys.
    if (value) ledger[key] = *value;
    else ledger.erase(key);
  }
}

// A script that breaks a rule gives nothing instead of an error, so its output simply does not
// count as a transfer.
std::optional<MurTransfer> parse_mur_transfer_marker(ByteView script, std::string_view address_prefix) {
  const std::string_view text = as_text(script);
  if (!text.starts_with(kMurMarkerPrefix)) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;

  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    fields.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    // An eighth field, even an empty one after a trailing "|", spoils the marker.
    if (fields.size() == kMarkerFields) return std::nullopt;
    start = bar + 1;
  }
  if (fields.size() != kMarkerFields) return std::nullopt;
  if (fields[0] != "MUR1" || fields[1] != "transfer") return std::nullopt;

  // The trimmed text becomes the ledger key, so spaces around an address do not split its balance
  // in two.
  const std::string_view from = trim_unicode(fields[2]);
  const std::string_view to = trim_unicode(fields[3]);
  if (!decode_address_for_network(from, address_prefix).ok()) return std::nullopt;
  if (!decode_address_for_network(to, address_prefix).ok()) return std::nullopt;

  auto amount = parse_u128(fields[4]);
  if (!amount.ok()) return std::nullopt;
  auto fee = parse_u128(fields[5]);
  if (!fee.ok()) return std::nullopt;

  // Case and outer spaces do not matter here: " mur " is taken as "MUR".
  std::string fee_asset = ascii_upper(trim_unicode(fields[6]));
  if (fee_asset != "DAX" && fee_asset != "MUR") return std::nullopt;

  MurTransfer transfer;
  transfer.from_address = std::string(from);
  transfer.to_address = std::string(to);
  transfer.amount_units = amount.value();
  transfer.fee_units = fee.value();
  transfer.fee_asset = std::move(fee_asset);
  return transfer;
}

std::vector<MurTransfer> collect_mur_transfers(const std::vector<TxOut>& outputs, std::string_view address_prefix) {
  std::vector<MurTransfer> transfers;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto transfer = parse_mur_transfer_marker(outputs[i].script_pubkey, address_prefix);
    if (!transfer) continue;
    // The parser sees only the script, so the output's place and value are added here; callers
    // test the value against the configured marker amount.
    transfer->output_index = i;
    transfer->output_value = outputs[i].value;
    transfers.push_back(std::move(*transfer));
  }
  return transfers;
}

bool mur_active_at(const NodeConfig& config, std::uint32_t height) {
  return mur_switched_on(config) && height >= config.mur.activation_height;
}

Result<MurLedger> build_mur_ledger(const NodeConfig& config, std::span<const Block> blocks) {
  MurLedger ledger;
  // A chain of no blocks has tip 0, like the genesis block alone: only an
  // activation at 0 gives it the supply.
  if (mur_switched_on(config) && config.mur.activation_height == 0)
    DAX_TRY_STATUS(credit_mur_balance(ledger, config.mur.protocol_address, MUR_SUPPLY_UNITS));
  // The index serves as the height, so the blocks must start at genesis and have no gaps. The
  // first block that fails ends the build with its error.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    DAX_TRY_STATUS(advance_mur_ledger(ledger, blocks[i], static_cast<std::uint32_t>(i), config));
  return ledger;
}

// The ledger must stand as the previous block left it, and each height may be applied once. With
// activation at 5, block 4 changes nothing, block 5 credits the supply and then replays its
// transfers, and block 6 only replays. After an error the ledger may hold part of the block.
Status advance_mur_ledger(MurLedger& ledger, const Block& block, std::uint32_t height, const NodeConfig& config) {
  if (!mur_switched_on(config) || height < config.mur.activation_height) return success();
  // The tip reaches the activation height with this block: the supply appears,
  // and this block's transfers are replayed on top of it.
  if (height == config.mur.activation_height && height != 0)
    DAX_TRY_STATUS(credit_mur_balance(ledger, config.mur.protocol_address, MUR_SUPPLY_UNITS));
  // With activation at 0 the supply comes from build_mur_ledger, and markers in the genesis block
  // are not replayed.
  if (height == 0) return success();

  // Found at the block's first transfer: most blocks carry none, and the
  // payee's address text costs a double hash.
  std::optional<FeeRecipient> fee_recipient;
  // Starts after the coinbase, whose outputs are not read as transfers.
  for (std::size_t t = 1; t < block.transactions.size(); ++t) {
    for (const MurTransfer& transfer :
         collect_mur_transfers(block.transactions[t].outputs, config.network.address_prefix)) {
      if (transfer.output_value != config.mur.marker_output_atoms) return marker_value_error(config);
      // The outer optional tells whether the payee was looked up and the inner one whether there
      // is any, so a block without a payee is searched only once.
      if (!fee_recipient) fee_recipient = coinbase_payee_address(config.network.address_prefix, block.transactions);
      DAX_TRY_STATUS(apply_mur_transfer(ledger, transfer, *fee_recipient));
    }
  }
  return success();
}

// With a balance of 100, an amount of 30 and a fee of 2 in MUR, the source keeps 68, the
// destination gains 30 and the fee recipient 2. Had the fee been in DAX, the source would keep 70.
Status apply_mur_transfer(MurLedger& ledger, const MurTransfer& transfer, const FeeRecipient& fee_recipient) {
  const bool fee_in_mur = transfer.fee_asset == "MUR";
  u128 debit = transfer.amount_units;
  if (fee_in_mur && __builtin_add_overflow(debit, transfer.fee_units, &debit)) return Error("MUR fee overflow");
  const auto it = ledger.find(transfer.from_address);
  const u128 balance = it == ledger.end() ? 0 : it->second;
  // Tested before the first write, so a transfer that is not covered leaves the ledger unchanged.
  if (balance < debit) return Error("insufficient MUR balance");
  // Written before the credits, which read the ledger afresh. A transfer of 30 with a MUR fee of 2
  // from an address to itself thus takes a balance of 100 to 68 and then to 98.
  ledger[transfer.from_address] = balance - debit;
  DAX_TRY_STATUS(credit_mur_balance(ledger, transfer.to_address, transfer.amount_units));
  // A MUR fee with nobody to receive it leaves the ledger for good.
  if (fee_in_mur && fee_recipient && transfer.fee_units != 0)
    DAX_TRY_STATUS(credit_mur_balance(ledger, *fee_recipient, transfer.fee_units));
  return success();
}

Status credit_mur_balance(MurLedger& ledger, std::string_view address, u128 units) {
  u128& entry = ledger[std::string(address)];
  u128 sum = 0;
  // Added up outside the entry, so an overflow leaves the balance as it was. A new address starts
  // at zero.
  if (__builtin_add_overflow(entry, units, &sum)) return Error("MUR balance overflow");
  entry = sum;
  return success();
}

Result<u128> validate_mur_transfers(const Transaction& tx, MurLedger& ledger, const UtxoView& utxos,
                                    std::uint32_t height, const NodeConfig& config, const FeeRecipient& fee_recipient) {
  return validate_transfers(tx, ledger, utxos, height, config, fee_recipient, nullptr);
}

// One undo may serve several transactions in a row; restoring it then takes all of them back
// together.
Result<u128> validate_mur_transfers(const Transaction& tx, MurLedger& ledger, const UtxoView& utxos,
                                    std::uint32_t height, const NodeConfig& config, const FeeRecipient& fee_recipient,
                                    MurLedgerUndo& undo) {
  return validate_transfers(tx, ledger, utxos, height, config, fee_recipient, &undo);
}

Result<u128> validate_mur_transfers_atomic(const Transaction& tx, MurLedger& ledger, const UtxoView& utxos,
                                           std::uint32_t height, const NodeConfig& config,
                                           const FeeRecipient& fee_recipient) {
  MurLedgerUndo undo;
  auto result = validate_transfers(tx, ledger, utxos, height, config, fee_recipient, &undo);
  // Also removes what the transfers before the failing one had already moved.
  if (!result.ok()) undo.restore(ledger);
  return result;
}

Result<u128> check_mur_mempool_tx(const Transaction& tx, const ChainState& state, std::uint32_t height,
                                  const NodeConfig& config) {
  // Replayed from the first block on every call, so the cost grows with the chain.
  MurLedger ledger = DAX_TRY(build_mur_ledger(config, state.blocks));
  const ConstUtxoMapView utxos(state.utxos);
  const Hash256 txid = transaction_id(tx);
  // Pending transfers are seen, but a pending transaction that fails leaves
  // nothing half-applied; their MUR fees go to nobody in this view.
  for (const Transaction& pending : state.mempool) {
    // If the transaction is pending already, counting it here would debit its source a second time
    // in the check below.
    if (transaction_id(pending) == txid) continue;
    (void)validate_mur_transfers_atomic(pending, ledger, utxos, height, config, std::nullopt);
  }
  // The ledger is local and dropped on return, so no undo is needed.
  return validate_mur_transfers(tx, ledger, utxos, height, config, std::nullopt);
}

Result<u128> mur_balance_with_pending(const NodeConfig& config, const ChainState& state, std::string_view address) {
  // A malformed address is an error, not a balance of zero.
  DAX_TRY(decode_address_for_network(address, config.network.address_prefix));
  MurLedger ledger = DAX_TRY(build_mur_ledger(config, state.blocks));
  // Follows mempool order; a transfer the balance at that point cannot cover changes nothing and
  // is passed over.
  for (const Transaction& pending : state.mempool)
    for (const MurTransfer& transfer : collect_mur_transfers(pending.outputs, config.network.address_prefix))
      (void)apply_mur_transfer(ledger, transfer, std::nullopt);
  // Trimmed as the parser trims the addresses it stores, or the key would not match.
  const auto it = ledger.find(std::string(trim_unicode(address)));
  return it == ledger.end() ? u128{0} : it->second;
}

}  // namespace dax
