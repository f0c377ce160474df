// The blocks page, one block whole, and the block row they and the summary
// share.
#pragma once

#include <cstdint>
#include <string_view>

#include "main/explorer/chain_index.hpp"
#include "main/explorer/document.hpp"
#include "main/explorer/http.hpp"
#include "util/error.hpp"

namespace dax::explorer {

Json block_summary_json(const RequestChain& chain, std::uint32_t height);

Json api_blocks(const RequestChain& chain, const PageParams& page);

// `identifier` is a height in decimal or a block hash; "block not found" else.
Result<Json> api_block(const RequestChain& chain, std::string_view identifier);

}  // namespace dax::explorer
