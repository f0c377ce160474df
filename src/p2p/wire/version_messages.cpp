/*
 * Builds inv, headers and chain messages from blocks whose position in the span is their height,
 * and sends the first two through a LineWriter. The inv functions that take blocks reduce them to
 * a tip and go on as the tip functions do. The two page builders clip a page in the same way.
 */
#include "p2p/wire/version_messages.hpp"

#include <algorithm>
#include <cstddef>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/wire/framing.hpp"

namespace dax::p2p {

wire::Inv build_inv_message(std::span<const Block> blocks) { return build_inv_message_for_tip(chain_tip_of(blocks)); }

wire::Inv build_inv_message_for_tip(const ChainTip& tip) { return wire::Inv{tip.height, tip.hash, tip.work}; }

wire::Headers build_headers_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height) {
  wire::Headers out;
  // Without this, the unsigned subtraction below would wrap around for a start past the tip.
  if (from_height >= blocks.size()) return out;
  // With 10 blocks, a start of 8 and a limit of 5, min(5, 2) gives an end of 10, so heights 8 and
  // 9 go out. Clipping before the addition keeps a huge limit from overflowing it.
  std::size_t end = from_height + std::min(limit, blocks.size() - from_height);
  for (std::size_t h = from_height; h < end; ++h) {
    const BlockHeader& header = blocks[h].header;
    out.headers.push_back(
        IndexedHeader{static_cast<std::uint32_t>(h), block_hash_hex(block_header_hash(header)), header});
  }
  return out;
}

wire::Chain build_chain_message(std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height) {
  wire::Chain out;
  // Set before the early return, so an empty page still names the height it was built for.
  out.start_height = from_height;
  if (from_height >= blocks.size()) return out;
  const auto first = blocks.begin() + from_height;
  out.blocks.assign(first, first + static_cast<std::ptrdiff_t>(std::min(limit, blocks.size() - from_height)));
  return out;
}

Status send_inv(LineWriter& writer, std::span<const Block> blocks) {
  return send_inv_for_tip(writer, chain_tip_of(blocks));
}

Status send_inv_for_tip(LineWriter& writer, const ChainTip& tip) {
  return send_wire_message(writer, WireMessage(build_inv_message_for_tip(tip)));
}

Status send_headers(LineWriter& writer, std::size_t limit, std::span<const Block> blocks, std::uint32_t from_height) {
  return send_wire_message(writer, WireMessage(build_headers_message(limit, blocks, from_height)));
}

}  // namespace dax::p2p
