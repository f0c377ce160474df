// "chain.image": the loaded chain state in a binary form beside "chain.json",
// derived from it and read instead of parsing it when it names the same
// bytes. It is keyed by the text of the replay record it goes with (the
// file's digest and the consensus settings) and checksummed, so a missing,
// stale, cut or damaged image only costs the parse it would have spared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chain/chain_state.hpp"

namespace dax {

// The image of `state` under `key`. Derived data of the state are not part of it.
std::string chain_image_bytes(const ChainState& state, std::string_view key);

// The state an image holds when it is whole and keyed by `key`; nothing
// otherwise.
std::optional<ChainState> read_chain_image(std::string_view bytes, std::string_view key);

}  // namespace dax
