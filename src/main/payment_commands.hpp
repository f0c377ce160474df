// Payments from the local wallet ("send", "send-mur") and the push of pooled
// transactions to peers ("relay-mempool"). A transaction is admitted and saved
// in "chain.json" before peers hear of it; peer failures only warn.
#pragma once

#include <span>
#include <string_view>

#include "chain/records.hpp"
#include "commands.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"
#include "wallet/address.hpp"

namespace dax {

// The transaction just admitted: the mempool's last one.
Result<Transaction> expect_new_mempool_tx(const Transaction* last);

Status cmd_send(const CommandContext& ctx);
Status cmd_send_mur(const CommandContext& ctx);
Status cmd_relay_mempool(const CommandContext& ctx);

}  // namespace dax
