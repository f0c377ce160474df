/*
 * Answers name and second-asset queries from the stored chain, and registers names by putting a
 * transaction into the mempool. The queries read a shared, constant chain state, except the price
 * query, which needs only the configuration. Registration synchronises first, then loads, builds,
 * admits and saves under one storage hold, and offers the transaction to peers once that hold is
 * released. DAX_TRY leaves a command at its first error, and since each result is printed as the
 * last step, a failed command shows no partial result.
 */
#include "kns_mur_commands.hpp"

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "names/kns_name.hpp"
#include "names/kns_registration.hpp"
#include "names/kns_registry.hpp"
#include "network_steps.hpp"
#include "output_format.hpp"
#include "p2p/exchange/relay.hpp"
#include "store/chain_store.hpp"
#include "util/text.hpp"
#include "util/u128.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

// A name without a record is an answer, not an error: the command succeeds and prints "found" as
// false. Only a failed load, lookup or formatting ends it with an error.
Status cmd_kns_resolve(const CommandContext& ctx) {
  const std::string& name = *ctx.args.at(0);
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(ctx.config));
  const ChainState& state = *loaded;
  const std::optional<KnsRecord> record = DAX_TRY(resolve_kns_name(ctx.config, state.blocks, name));

  nlohmann::json doc = nlohmann::json::object();
  if (record) {
    doc["address"] = record->owner;
    doc["found"] = true;
    doc["height"] = record->height;
    doc["name"] = record->name;
    doc["price_dax"] = DAX_TRY(coin_text_checked(record->price_atoms));
    doc["txid"] = block_hash_hex(record->txid);
  } else {
    doc["found"] = false;
    // There is no record to take the name from here, so the argument is normalised, and the reader
    // sees the form that was looked for rather than what was typed.
    doc["name"] = DAX_TRY(normalize_kns_name(name, ctx.config.kns.max_label_chars));
  }
  print_document(ctx.out, doc);
  return success();
}

// Loads no chain, so it works without a readable "chain.json"; a name that cannot be normalised or
// priced ends it with an error.
Status cmd_kns_price(const CommandContext& ctx) {
  // Prices a name whether or not the service is on or the name is taken.
  const std::string canonical = DAX_TRY(normalize_kns_name(*ctx.args.at(0), ctx.config.kns.max_label_chars));
  const std::uint64_t price = DAX_TRY(kns_price(ctx.config, canonical));

  nlohmann::json doc = nlohmann::json::object();
  doc["activation_height"] = ctx.config.kns.activation_height;
  doc["marker_atoms"] = ctx.config.kns.marker_output_atoms;
  doc["name"] = canonical;
  doc["price_atoms"] = price;
  doc["price_dax"] = DAX_TRY(coin_text_checked(price));
  doc["protocol_address"] = ctx.config.kns.protocol_address;
  doc["protocol_name"] = ctx.config.kns.protocol_name;
  print_document(ctx.out, doc);
  return success();
}

// Without an argument every record of the registry is listed; with one, only those whose owner
// equals the given address.
Status cmd_kns_list(const CommandContext& ctx) {
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(ctx.config));
  const ChainState& state = *loaded;
  const KnsRegistry registry = DAX_TRY(build_kns_registry(ctx.config, state.blocks));

  // The filter compares the trimmed text, the form the address test accepted.
  std::optional<std::string> owner;
  if (const auto& arg = ctx.args.at(0)) {
    // The decoded address is dropped: the call only checks the text, so that a mistyped address
    // gives an error instead of an empty list.
    DAX_TRY(decode_address_for_network(*arg, ctx.config.network.address_prefix));
    owner = std::string(trim_unicode(*arg));
  }

  // Copied out and sorted, so that the order shown does not depend on how the registry iterates.
  std::vector<KnsRecord> records;
  for (const auto& [name, record] : registry) {
    if (!owner || record.owner == *owner) records.push_back(record);
  }
  sort_kns_records_by_name(records);

  nlohmann::json rows = nlohmann::json::array();
  for (const KnsRecord& record : records) {
    nlohmann::json row = nlohmann::json::object();
    row["address"] = record.owner;
    row["height"] = record.height;
    row["name"] = record.name;
    // This form has no error to pass on, unlike coin_text_checked in the single-name commands, so
    // one price cannot end the whole list.
    row["price_dax"] = format_coin_amount_or_atoms(record.price_atoms);
    row["txid"] = block_hash_hex(record.txid);
    rows.push_back(std::move(row));
  }
  nlohmann::json doc = nlohmann::json::object();
  // Counts the rows after the owner filter, not the whole registry.
  doc["count"] = records.size();
  doc["height"] = tip_height(state);
  doc["names"] = std::move(rows);
  doc["network"] = ctx.config.network.name;
  print_document(ctx.out, doc);
  return success();
}

Status cmd_kns_register(const CommandContext& ctx) {
  const std::string& name = *ctx.args.at(0);
  const std::optional<std::string>& target_arg = ctx.args.at(1);
  const std::string& fee_text = *ctx.args.at(2);

  // Best effort and silent: a registration does not depend on peers.
  if (ctx.config.p2p.enabled) (void)sync_step(ctx.config, kPreSendSync);

  // Declared outside the block because relaying and printing need them after the hold, the state
  // and the wallet are gone.
  Address target;
  std::string canonical;
  std::uint64_t price = 0;
  Hash256 txid{};
  std::size_t pooled = 0;
  Transaction pending;
  {
    // One hold from the load to the save: a transaction another command saved
    // meanwhile is in the state this one builds on.
    const StorageHold hold = DAX_TRY(hold_chain_file(ctx.config));
    ChainState state = DAX_TRY(load_chain_state(hold, ctx.config));
    const WalletFile wallet = DAX_TRY(load_wallet(hold, ctx.config));

    if (target_arg) {
      target = DAX_TRY(decode_address_for_network(*target_arg, ctx.config.network.address_prefix));
    } else {
      // Without a target the name goes to the wallet's default key. An empty wallet is an error
      // here, as no key is created on the way.
      const WalletKey* key = default_wallet_key(wallet);
      if (key == nullptr) return Error("wallet empty; pass target-address or create a wallet key");
      target = DAX_TRY(decode_address_for_network(key->address, ctx.config.network.address_prefix));
    }

    canonical = DAX_TRY(normalize_kns_name(name, ctx.config.kns.max_label_chars));
    price = DAX_TRY(kns_price(ctx.config, canonical));
    const std::uint64_t fee = DAX_TRY(parse_coin_amount(fee_text));

    Transaction tx = DAX_TRY(build_kns_registration_tx(wallet, state, ctx.config, canonical, target, fee));
    txid = DAX_TRY(accept_to_mempool(state, std::move(tx), ctx.config));
    // The admitted transaction is only in memory until this save, so an error in any earlier step
    // leaves the file without it. `state` is moved from here on; read `saved` instead.
    const std::shared_ptr<const ChainState> saved = DAX_TRY(save_chain_state(hold, ctx.config, std::move(state)));
    pooled = saved->mempool.size();
    // Relies on admission appending to the mempool and on the save keeping that order.
    pending = saved->mempool.back();
    give_durability_warnings(ctx, hold);
  }

  // The registration is already saved, so a relay error does not fail the command; it is shown as
  // 0, just as when no peer was reached.
  auto relayed = p2p::broadcast_transaction(ctx.config, pending);
  const std::uint64_t relayed_to = relayed.ok() ? relayed.value() : 0;

  nlohmann::json doc = nlohmann::json::object();
  doc["local_mempooltx"] = pooled;
  doc["name"] = canonical;
  doc["price_dax"] = DAX_TRY(coin_text_checked(price));
  doc["relayed_to_peers"] = relayed_to;
  doc["target_address"] = fmt_address(target);
  doc["txid"] = block_hash_hex(txid);
  print_document(ctx.out, doc);
  return success();
}

// The wallet is loaded even when an address is given, so a wallet that cannot be loaded ends the
// command in both cases.
Status cmd_mur_balance(const CommandContext& ctx) {
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(ctx.config));
  const ChainState& state = *loaded;
  const WalletFile wallet = DAX_TRY(load_wallet(ctx.config));

  std::string address;
  if (const auto& arg = ctx.args.at(0)) {
    address = *arg;
  } else if (const WalletKey* key = default_wallet_key(wallet)) {
    address = key->address;
  } else {
    return Error("usage: mur-balance [address]");
  }
  // Called for its check alone: text that is no address of this network must give an error, not a
  // balance.
  DAX_TRY(decode_address_for_network(address, ctx.config.network.address_prefix));
  const u128 units = DAX_TRY(mur_balance_with_pending(ctx.config, state, address));

  // The balance is looked up by the trimmed text, so that is the address shown.
  ctx.out << fmt::format("address: {}\nmur_units: {}\nmur: {} MUR\n", trim_unicode(address), u128_to_string(units),
                         format_mur_amount(units));
  return success();
}

}  // namespace dax
