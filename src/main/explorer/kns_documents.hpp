// The name service: the names page and one name.
#pragma once

#include <string_view>

#include "main/explorer/document.hpp"
#include "main/explorer/http.hpp"
#include "main/explorer/outpoint_index.hpp"
#include "util/error.hpp"

namespace dax::explorer {

Result<Json> api_kns_list(RequestChain& chain, const PageParams& page);

// The registration of a taken name, or the availability and current price of
// a free one.
Result<Json> api_kns_name(RequestChain& chain, std::string_view name);

}  // namespace dax::explorer
