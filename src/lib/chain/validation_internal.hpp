// Validation entry points shared by block connection, replay and adoption.
// Not part of the library's public contract.
#pragma once

#include <cstdint>
#include <span>

#include "asset/mur.hpp"
#include "chain/signature_batch.hpp"
#include "chain/validation.hpp"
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

// check_transaction_inputs; with a batch, the signature of each input is
// queued there instead of verified at once.
Result<std::uint64_t> check_transaction_inputs_with(const Transaction& tx, const UtxoView& utxos,
                                                    std::uint32_t spend_height, std::uint64_t max_money_atoms,
                                                    std::uint32_t coinbase_maturity, SignatureBatch* batch);

// Validates `block` as the block at `height` on top of `below` (its first
// `height` blocks) and `map` (their unspent outputs), in the order of
// connect_block, and on success applies it to `map` and `derived`.
// On failure `map` is unchanged but `derived` may be partly changed. With a
// batch, signatures are only queued: the caller verifies the batch before it
// trusts a success, and on a failure verifies it too, since a queued signature
// failure comes first.
Result<TxidSet> connect_block_to(const Block& block, std::span<const Block> below, std::uint32_t height,
                                 UtxoMap& map, ChainDerived& derived, const NodeConfig& config,
                                 const Clock& clock, SignatureBatch* batch);

inline constexpr const char* kSignatureFailed = "signature verification failed";

}  // namespace dax
