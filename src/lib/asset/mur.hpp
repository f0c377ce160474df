// The second asset: transfer markers, the ledger rebuilt from the blocks, and
// the transfer rules of block connection, templates and mempool admission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "chain/utxo.hpp"
#include "config/node_config.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"
#include "util/u128.hpp"

namespace dax {

inline constexpr std::string_view kMurMarkerPrefix = "MUR1|";

struct MurTransfer {
  std::string from_address;  // trimmed, as written
  std::string to_address;    // trimmed, as written
  u128 amount_units = 0;
  u128 fee_units = 0;
  std::string fee_asset;  // "DAX" or "MUR"
  std::size_t output_index = 0;
  std::uint64_t output_value = 0;
  friend bool operator==(const MurTransfer&, const MurTransfer&) = default;
};

// Address text (as written) to balance in units. Entries that fall to 0 stay.
using MurLedger = std::unordered_map<std::string, u128>;
using FeeRecipient = std::optional<std::string>;

std::optional<MurTransfer> parse_mur_transfer_marker(ByteView script, std::string_view address_prefix);
std::vector<MurTransfer> collect_mur_transfers(const std::vector<TxOut>& outputs, std::string_view address_prefix);

// True when both switches are on and `height` has reached the activation height.
bool mur_active_at(const NodeConfig& config, std::uint32_t height);

// The ledger of `blocks` (genesis first, index = height).
Result<MurLedger> build_mur_ledger(const NodeConfig& config, std::span<const Block> blocks);

// Block-by-block form of build_mur_ledger, which replay uses to stay linear:
// `ledger` is the ledger of blocks[0..height) and becomes that of
// blocks[0..height]. `block` sits at `height`. Start from
// build_mur_ledger(config, {}): with activation at 0 even the empty chain
// holds the supply.
Status advance_mur_ledger(MurLedger& ledger, const Block& block, std::uint32_t height, const NodeConfig& config);

Status apply_mur_transfer(MurLedger& ledger, const MurTransfer& transfer, const FeeRecipient& fee_recipient);
Status credit_mur_balance(MurLedger& ledger, std::string_view address, u128 units);

// Prior values of the ledger entries a change touched, so it can be taken
// back without copying the whole ledger. The first value remembered for an
// entry is the one restored.
class MurLedgerUndo {
 public:
  void remember(const MurLedger& ledger, const std::string& key);
  void restore(MurLedger& ledger) const;
  [[nodiscard]] bool empty() const { return saved_.empty(); }

 private:
  std::unordered_map<std::string, std::optional<u128>> saved_;
};

// Checks the transaction's transfers and applies them to `ledger`; gives the
// fees paid in MUR. On an error, transfers applied before it stay applied.
Result<u128> validate_mur_transfers(const Transaction& tx, MurLedger& ledger, const UtxoView& utxos,
                                    std::uint32_t height, const NodeConfig& config, const FeeRecipient& fee_recipient);
// The same, remembering in `undo` every entry changed.
Result<u128> validate_mur_transfers(const Transaction& tx, MurLedger& ledger, const UtxoView& utxos,
                                    std::uint32_t height, const NodeConfig& config, const FeeRecipient& fee_recipient,
                                    MurLedgerUndo& undo);
// The same, but `ledger` keeps the transaction's effects only when all of its
// transfers succeed.
Result<u128> validate_mur_transfers_atomic(const Transaction& tx, MurLedger& ledger, const UtxoView& utxos,
                                           std::uint32_t height, const NodeConfig& config,
                                           const FeeRecipient& fee_recipient);

Result<u128> check_mur_mempool_tx(const Transaction& tx, const ChainState& state, std::uint32_t height,
                                  const NodeConfig& config);
Result<u128> mur_balance_with_pending(const NodeConfig& config, const ChainState& state, std::string_view address);

}  // namespace dax
