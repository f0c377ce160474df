// Validation entry points shared by block connection, replay and adoption.
// Not part of the library's public contract.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asset/mur.hpp"
#include "chain/chain_blocks.hpp"
#include "chain/signature_batch.hpp"
#include "consensus/validation.hpp"
#include "names/kns_registry.hpp"

namespace dax {

// The registry and the ledger of a chain prefix, carried from block to block so
// that connecting a chain stays linear. An error is kept and reported where a
// fresh build would have reported it: at the next block's hooks.
struct ChainDerived {
  Result<KnsRegistry> registry = KnsRegistry{};
  Result<MurLedger> ledger = MurLedger{};
};

// build_kns_registry and build_mur_ledger of `blocks`.
ChainDerived build_chain_derived(const NodeConfig& config, std::span<const Block> blocks);

// What connecting one block changed in the registry and the ledger. A block
// only connects onto a registry and a ledger that hold no error.
struct DerivedUndo {
  std::vector<std::string> names_added;  // registry entries it added
  // The registry before the block, when the block left an error in its place.
  std::optional<KnsRegistry> registry_before;
  MurLedgerUndo ledger_changes;  // ledger entries it changed in place
  // The ledger before the block, when the block replaced it whole.
  std::optional<MurLedger> ledger_before;

  [[nodiscard]] bool empty() const {
    return names_added.empty() && !registry_before && ledger_changes.empty() && !ledger_before;
  }
};

// What connecting one block changed, so that it can be taken off again.
struct BlockUndo {
  SpentCoins spent;  // the unspent outputs it spent
  // Null for the many blocks that leave the registry and the ledger alone.
  std::unique_ptr<const DerivedUndo> derived;
};

// Takes `block`, connected with `undo`, off `utxos` and `derived`.
void disconnect_block(const Block& block, const BlockUndo& undo, UtxoView& utxos, ChainDerived& derived);

// check_transaction_inputs; with a batch, the signature of each input is
// queued there instead of verified at once.
Result<std::uint64_t> check_transaction_inputs_with(const Transaction& tx, const UtxoView& utxos,
                                                    std::uint32_t spend_height, std::uint64_t max_money_atoms,
                                                    std::uint32_t coinbase_maturity, SignatureBatch* batch);

// Validates `block` as the block at `height` on top of `below` (its first
// `height` blocks) and `utxos` (their unspent outputs), in the order of
// connect_block, and on success applies it to `utxos` and `derived`, filling
// `undo` when given. On failure neither is changed. With a batch, signatures
// are only queued: the caller verifies the batch before it trusts a success,
// and on a failure verifies it too, since a queued signature failure comes
// first.
Result<TxidSet> connect_block_to(const Block& block, const ChainBlocks& below, std::uint32_t height, UtxoView& utxos,
                                 ChainDerived& derived, const NodeConfig& config, const Clock& clock,
                                 SignatureBatch* batch, BlockUndo* undo);

inline constexpr const char* kSignatureFailed = "signature verification failed";

}  // namespace dax
