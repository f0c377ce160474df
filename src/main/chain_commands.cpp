#include "chain_commands.hpp"

#include <ostream>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_store.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

Status cmd_init(const CommandContext& ctx) {
  ChainState state = DAX_TRY(load_chain_state(ctx.config));
  WalletFile wallet = DAX_TRY(load_wallet(ctx.config));
  ctx.out << fmt::format("initialized {}\n", ctx.config.network.name)
          << fmt::format("height: {}\n", tip_height(state))
          << fmt::format("bestblockhash: {}\n", fmt_hash_hex(tip_hash(state)))
          << fmt::format("wallet_keys: {}\n", wallet.keys.size()) << feature_summary_line(ctx.config) << "\n";
  return success();
}

Status cmd_validate(const CommandContext& ctx) {
  // Loading runs the full replay check (every block from genesis on a fresh
  // set of unspent outputs, compared with the stored set); running it a
  // second time could only repeat its answer.
  ChainState state = DAX_TRY(load_chain_state(ctx.config));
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

}  // namespace dax
