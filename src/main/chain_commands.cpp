#include "chain_commands.hpp"

#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "store/chain_store.hpp"
#include "wallet/key_creation.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

Status cmd_init(const CommandContext& ctx) {
  // Both files are created under one hold, which keeps what either could not
  // sync for the warnings.
  const StorageHold hold = DAX_TRY(StorageHold::acquire(ctx.config.node.data_dir));
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(hold, ctx.config));
  const ChainState& state = *loaded;
  WalletFile wallet = DAX_TRY(load_wallet(hold, ctx.config));
  ctx.out << fmt::format("initialized {}\n", ctx.config.network.name) << fmt::format("height: {}\n", tip_height(state))
          << fmt::format("bestblockhash: {}\n", fmt_hash_hex(tip_hash(state)))
          << fmt::format("wallet_keys: {}\n", wallet.keys.size()) << feature_summary_line(ctx.config) << "\n";
  give_durability_warnings(ctx, hold);
  return success();
}

Status cmd_validate(const CommandContext& ctx) {
  // Loading runs the full replay check (every block from genesis on a fresh
  // set of unspent outputs, compared with the stored set); running it a
  // second time could only repeat its answer.
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(ctx.config));
  const ChainState& state = *loaded;
  ctx.out << fmt::format("OK height={} bestblockhash={}\n", tip_height(state), fmt_hash_hex(tip_hash(state)));
  return success();
}

Status cmd_wallet_address(const CommandContext& ctx) {
  WalletFile wallet = DAX_TRY(load_wallet(ctx.config));
  const WalletKey* key = default_wallet_key(wallet);
  if (key == nullptr) {
    ctx.out << "wallet empty; run wallet-new\n";
  } else {
    ctx.out << key->address << "\n";
  }
  return success();
}

Status cmd_wallet_new(const CommandContext& ctx) {
  // Refused before loading, so that a refusal creates no data file either.
  if (!plaintext_key_consent(ctx.config)) return Error(kPlaintextConsentRefused);
  // One hold from the load to the save: a key another command adds meanwhile
  // is not written away.
  const StorageHold hold = DAX_TRY(hold_chain_file(ctx.config));
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(hold, ctx.config));
  const ChainState& state = *loaded;
  WalletFile wallet = DAX_TRY(load_wallet(hold, ctx.config));
  const WalletKey key = DAX_TRY(generate_wallet_key(wallet, ctx.config, "default", tip_height(state)));
  DAX_TRY_STATUS(save_wallet(hold, ctx.config, wallet));
  // The secret stays in "wallet.json"; it is never printed.
  ctx.out << fmt::format("address: {}\npublic_key: {}\n", key.address, key.public_key_hex);
  give_durability_warnings(ctx, hold);
  ctx.err << "WARNING: v1 local wallet stores plaintext secret_key_hex in wallet.json.\n";
  return success();
}

}  // namespace dax
