// The one description of a transaction that the block, transaction and
// mempool documents share.
#pragma once

#include <cstdint>
#include <optional>

#include "chain/records.hpp"
#include "main/explorer/chain_index.hpp"
#include "main/explorer/document.hpp"

namespace dax::explorer {

// `height` is that of the block holding the transaction, absent for a pooled
// one. Previous outputs and spenders come from the confirmed chain only.
Json transaction_json(const RequestChain& chain, const Transaction& tx, std::optional<std::uint32_t> height);

}  // namespace dax::explorer
