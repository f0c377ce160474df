// The commands that set up and check a data directory: "init", "validate",
// "wallet-new" and "wallet-address".
#pragma once

#include "commands.hpp"

namespace dax {

Status cmd_init(const CommandContext& ctx);
Status cmd_validate(const CommandContext& ctx);
Status cmd_wallet_new(const CommandContext& ctx);
Status cmd_wallet_address(const CommandContext& ctx);

}  // namespace dax
