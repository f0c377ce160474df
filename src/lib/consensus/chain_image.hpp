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
#include "crypto/fast_digest.hpp"

namespace dax {

// The encoding of a state's blocks inside its image, told by its length and
// digest: an image whose blocks begin with the same bytes begins with the
// same blocks, which a reader holding them need not decode again.
struct ImageBlocks {
  std::size_t count = 0;
  std::size_t size = 0;
  FastDigest digest{};
  friend bool operator==(const ImageBlocks&, const ImageBlocks&) = default;
};

// The image of `state` under `key`, and in `blocks`, when given, how it
// encodes the state's blocks. Derived data of the state are not part of it.
std::string chain_image_bytes(const ChainState& state, std::string_view key, ImageBlocks* blocks = nullptr);

// The state an image holds when it is whole and keyed by `key`, and in
// `blocks`, when given, how it encodes them; nothing otherwise.
std::optional<ChainState> read_chain_image(std::string_view bytes, std::string_view key, ImageBlocks* blocks = nullptr);

// The same state, for an image whose blocks begin as `known_blocks` encodes
// them in an image: those are copied from `known` instead of decoded. Nothing
// when the image is not whole, not keyed by `key` or does not begin so.
std::optional<ChainState> read_chain_image_after(std::string_view bytes, std::string_view key, const ChainState& known,
                                                 const ImageBlocks& known_blocks, ImageBlocks* blocks = nullptr);

}  // namespace dax
