// The messages that tell a peer about this node's chain: inv (the current
// tip), headers (a page of block headers) and chain (a page of blocks), built
// for a chain given by its blocks, genesis first, or for its tip alone; and
// the protocol and user agent a version carries (own_version.hpp builds it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "chain/records.hpp"
#include "p2p/wire/chain_tip.hpp"
#include "p2p/wire/wire_message.hpp"
#include "p2p/wire/framing.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::string_view kUserAgent = "/DAX Doza:1.2.0/";

wire::Inv build_inv_message(std::span<const Block> blocks);
wire::Inv build_inv_message_for_tip(const ChainTip& tip);
// Blocks from `from_height` on, at most `limit` of them; none past the tip.
wire::Headers build_headers_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height);
// The same page of whole blocks.
wire::Chain build_chain_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height);

Status send_inv(LineWriter& writer, std::span<const Block> blocks);
Status send_inv_for_tip(LineWriter& writer, const ChainTip& tip);
Status send_headers(LineWriter& writer, std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height);

}  // namespace dax::p2p
