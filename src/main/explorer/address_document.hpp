// One address: sums, unspent outputs, names and a paged history.
#pragma once

#include <string_view>

#include "main/explorer/document.hpp"
#include "main/explorer/http.hpp"
#include "main/explorer/outpoint_index.hpp"
#include "util/error.hpp"

namespace dax::explorer {

// Fails with the address decoder's message or "address prefix mismatch".
Result<Json> api_address(RequestChain& chain, std::string_view address, const PageParams& page);

// Stable, larger "height" first; a row without a non-negative integer height
// counts as the largest.
void sort_rows_by_height_desc(std::vector<Json>& rows);

}  // namespace dax::explorer
