// One transaction by txid (the chain first, then the mempool) and the mempool.
#pragma once

#include <string_view>

#include "main/explorer/chain_index.hpp"
#include "main/explorer/document.hpp"
#include "util/error.hpp"

namespace dax::explorer {

// "transaction not found" when no confirmed or pooled txid text equals `txid`.
Result<Json> api_tx(const RequestChain& chain, std::string_view txid);

Json api_mempool(const RequestChain& chain);

}  // namespace dax::explorer
