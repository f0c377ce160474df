// Reports of what the data files hold: "info", "balance", "mempool" and
// "wallet-list". None of them contacts a peer or changes the chain or wallet.
#pragma once

#include "commands.hpp"

namespace dax {

Status cmd_info(const CommandContext& ctx);
Status cmd_balance(const CommandContext& ctx);
Status cmd_mempool(const CommandContext& ctx);
Status cmd_wallet_list(const CommandContext& ctx);

}  // namespace dax
