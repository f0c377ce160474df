// The name service: the names page and one name.
#pragma once

#include <optional>
#include <string_view>

#include "main/explorer/chain_index.hpp"
#include "main/explorer/document.hpp"
#include "main/explorer/http.hpp"
#include "names/kns_registry.hpp"
#include "util/error.hpp"

namespace dax::explorer {

// resolve_kns_name on the chain's registry.
Result<std::optional<KnsRecord>> resolve_name(const RequestChain& chain, std::string_view name);

Result<Json> api_kns_list(const RequestChain& chain, const PageParams& page);

// The registration of a taken name, or the availability and current price of
// a free one.
Result<Json> api_kns_name(const RequestChain& chain, std::string_view name);

}  // namespace dax::explorer
