// The name service and the second asset from the console: "kns-resolve",
// "kns-price", "kns-list", "kns-register" and "mur-balance". The registry and
// the ledger are rebuilt from "chain.json" each time; only "kns-register"
// writes.
#pragma once

#include "commands.hpp"

namespace dax {

Status cmd_kns_resolve(const CommandContext& ctx);
Status cmd_kns_price(const CommandContext& ctx);
Status cmd_kns_list(const CommandContext& ctx);
Status cmd_kns_register(const CommandContext& ctx);
Status cmd_mur_balance(const CommandContext& ctx);

}  // namespace dax
