/*
 * Builds payments from the local wallet, stores them in the mempool and offers them to peers. Both
 * send commands synchronise, then load, build, admit and save under one storage hold, and keep a
 * copy of the new transaction to broadcast after the hold is released. Errors up to the save end
 * the command, while later network trouble is written to the error stream and the command still
 * succeeds. Relaying the mempool changes nothing on disk: it offers each stored transaction again
 * and adds up the results.
 */
#include "payment_commands.hpp"

#include <limits>
#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "asset/mur_transfer.hpp"
#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "names/recipient.hpp"
#include "network_steps.hpp"
#include "p2p/exchange/relay.hpp"
#include "store/chain_store.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"
#include "wallet/payment.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {
namespace {

// Null for an empty mempool. The pointer leads into `state`, so it must be used while that state
// lives and its mempool is unchanged.
const Transaction* last_mempool_tx(const ChainState& state) {
  return state.mempool.empty() ? nullptr : &state.mempool.back();
}

// Turns a failure into one line on the error stream, so that the caller can go on; a success
// prints nothing.
void warn_on_failure(const CommandContext& ctx, const Status& status, std::string_view what) {
  if (!status.ok()) ctx.err << what << ": " << status.error().chain() << "\n";
}

}  // namespace

// Gives a copy, which stays valid after the saved state is released, and turns the null of
// last_mempool_tx into an error.
Result<Transaction> expect_new_mempool_tx(const Transaction* last) {
  if (last == nullptr) return Error("missing just-created mempool tx");
  return *last;
}

Status cmd_send(const CommandContext& ctx) {
  const NodeConfig& config = ctx.config;
  // Done before the hold is taken and the state loaded, so that the payment is built on what the
  // peers delivered.
  if (config.p2p.enabled) warn_on_failure(ctx, sync_step(config, kPreSendSync), "p2p pre-send sync warning");

  Transaction pending;
  {
    // Loaded, built, admitted and saved under one hold: a payment another
    // command saved meanwhile is in the state this one builds on.
    const StorageHold hold = DAX_TRY(hold_chain_file(config));
    ChainState state = DAX_TRY(load_chain_state(hold, config));
    const WalletFile wallet = DAX_TRY(load_wallet(hold, config));
    const Address recipient = DAX_TRY(resolve_recipient(config, state.blocks, *ctx.args.at(0)));
    // Both texts are parsed before anything is built, so a malformed amount or fee ends the
    // command with no transaction made.
    const std::uint64_t amount = DAX_TRY(parse_coin_amount(*ctx.args.at(1)));
    const std::uint64_t fee = DAX_TRY(parse_coin_amount(*ctx.args.at(2)));

    Transaction tx = DAX_TRY(build_payment_transaction(wallet, state, config, recipient, amount, fee));
    const Hash256 txid = DAX_TRY(accept_to_mempool(state, std::move(tx), config));
    // Takes `state` over, so the lines below read the mempool from `saved`.
    const std::shared_ptr<const ChainState> saved = DAX_TRY(save_chain_state(hold, config, std::move(state)));

    // Printed before the broadcast, so the user has the id of a stored payment however the network
    // behaves.
    ctx.out << fmt::format("txid: {}\nlocal_mempooltx: {}\n", fmt_hash_hex(txid), saved->mempool.size());
    give_durability_warnings(ctx, hold);
    pending = DAX_TRY(expect_new_mempool_tx(last_mempool_tx(*saved)));
  }

  auto relayed = p2p::broadcast_transaction(config, pending);
  if (!relayed.ok()) {
    ctx.err << "p2p relay warning: " << relayed.error().chain() << "\n";
  } else {
    ctx.out << fmt::format("relayed_to_peers: {}\n", relayed.value());
    // Reaching no peer is not an error of the broadcast, so it gets its own warning: the payment
    // is stored but nobody else knows of it.
    if (relayed.value() == 0) {
      ctx.err << "WARNING: transaction is only in this local mempool until a peer is reachable or this node "
                 "mines a block.\n";
    }
  }
  // The payment is stored and offered: its lines are shown before the
  // synchronisation that follows.
  ctx.out.flush();

  if (config.p2p.enabled) warn_on_failure(ctx, sync_step(config, kPostSendSync), "p2p post-send sync warning");
  return success();
}

// Differs from cmd_send after the broadcast: there is no second synchronisation and no warning
// when zero peers were reached.
Status cmd_send_mur(const CommandContext& ctx) {
  const NodeConfig& config = ctx.config;
  if (config.p2p.enabled) warn_on_failure(ctx, sync_step(config, kPreSendSync), "p2p pre-send sync warning");

  Transaction pending;
  {
    // One hold from the load to the save, as for "send".
    const StorageHold hold = DAX_TRY(hold_chain_file(config));
    ChainState state = DAX_TRY(load_chain_state(hold, config));
    const WalletFile wallet = DAX_TRY(load_wallet(hold, config));
    const Address recipient = DAX_TRY(resolve_recipient(config, state.blocks, *ctx.args.at(0)));

    // Trimmed and put in upper case, so " dax " is compared as "DAX" and also printed that way.
    const std::string fee_asset = ascii_upper(trim_unicode(*ctx.args.at(3)));
    const u128 amount = DAX_TRY(parse_mur_amount(*ctx.args.at(1)));
    // Only one of the two is filled in and the other stays 0; `fee_asset` is passed along to tell
    // the builder which one counts.
    std::uint64_t fee_atoms = 0;
    u128 fee_units = 0;
    // Anything but "DAX" is a second-asset fee; the builder accepts only "MUR".
    if (fee_asset == "DAX") {
      fee_atoms = DAX_TRY(parse_coin_amount(*ctx.args.at(2)));
    } else {
      fee_units = DAX_TRY(parse_mur_amount(*ctx.args.at(2)));
    }

    Transaction tx =
        DAX_TRY(build_mur_transfer_tx(wallet, state, config, recipient, amount, fee_atoms, fee_units, fee_asset));
    const Hash256 txid = DAX_TRY(accept_to_mempool(state, std::move(tx), config));
    const std::shared_ptr<const ChainState> saved = DAX_TRY(save_chain_state(hold, config, std::move(state)));

    ctx.out << fmt::format("txid: {}\nasset: MUR\namount_mur: {}\nfee_asset: {}\nlocal_mempooltx: {}\n",
                           fmt_hash_hex(txid), format_mur_amount(amount), fee_asset, saved->mempool.size());
    give_durability_warnings(ctx, hold);
    pending = DAX_TRY(expect_new_mempool_tx(last_mempool_tx(*saved)));
  }

  auto relayed = p2p::broadcast_transaction(config, pending);
  if (!relayed.ok()) {
    ctx.err << "p2p relay warning: " << relayed.error().chain() << "\n";
  } else {
    ctx.out << fmt::format("relayed_to_peers: {}\n", relayed.value());
  }
  return success();
}

// Works on a shared snapshot without keeping a storage hold during the network calls, so
// transactions pooled after the load are not offered.
Status cmd_relay_mempool(const CommandContext& ctx) {
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(ctx.config));
  const ChainState& state = *loaded;
  std::uint64_t total = 0;
  for (const Transaction& tx : state.mempool) {
    auto relayed = p2p::broadcast_transaction(ctx.config, tx);
    if (!relayed.ok()) {
      ctx.err << fmt::format("relay warning for {}: {}\n", fmt_hash_hex(transaction_id(tx)), relayed.error().chain());
      // One failed transaction does not stop the rest; it just adds nothing to the total.
      continue;
    }
    // Sums the results per transaction, so a peer counts once for each one: three transactions
    // that each reach the same two peers give 6. The sum stops at the maximum instead of wrapping
    // to a small number.
    total = add_saturating(total, relayed.value());
  }
  ctx.out << fmt::format("mempooltx: {}\nrelayed_to_peers_total: {}\n", state.mempool.size(), total);
  if (!state.mempool.empty() && total == 0)
    ctx.err << "WARNING: no peers accepted outbound relay; check peers/connectivity or keep this node mining.\n";
  return success();
}

}  // namespace dax
