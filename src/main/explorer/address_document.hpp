// One address: sums, unspent outputs, names and a paged history.
#pragma once

#include <string_view>

#include "main/explorer/chain_index.hpp"
#include "main/explorer/document.hpp"
#include "main/explorer/http.hpp"
#include "util/error.hpp"

namespace dax::explorer {

// Fails with the address decoder's message or "address prefix mismatch".
Result<Json> api_address(const RequestChain& chain, std::string_view address, const PageParams& page);

}  // namespace dax::explorer
