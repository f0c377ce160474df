// What a free-text query names: a registered name, an address, a block by
// height or hash, a transaction, or nothing.
#pragma once

#include <string_view>

#include "main/explorer/chain_index.hpp"
#include "main/explorer/document.hpp"
#include "util/error.hpp"

namespace dax::explorer {

// Fails on an empty query and with the name resolver's errors.
Result<Json> api_search(const RequestChain& chain, std::string_view query);

}  // namespace dax::explorer
