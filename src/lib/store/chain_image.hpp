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
#include "store/chain_document_layout.hpp"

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

// The image of `state` under `key`, with the layout of the file's text when it
// is known, and in `blocks`, when given, how it encodes the state's blocks.
// Derived data of the state are not part of it.
std::string chain_image_bytes(const ChainState& state, std::string_view key, ImageBlocks* blocks = nullptr,
                              const DocumentLayout* layout = nullptr);
std::string chain_image_bytes(const ChainState& state, std::string_view key, const DocumentLayout* layout);

// An image made in two steps: first what the state gives, which may be made
// while its file is still being written, then the key and the file's layout,
// once they are known. The bytes are those chain_image_bytes gives.
struct ChainImageDraft {
  std::string bytes;
  std::size_t key_at = 0;
  std::size_t key_size = 0;
  std::size_t body_at = 0;
  ImageBlocks blocks;
};
ChainImageDraft draft_chain_image(const ChainState& state, std::size_t key_size);
// Empty when `key` is not of the size the draft was made for.
std::string finish_chain_image(ChainImageDraft&& draft, std::string_view key, ImageBlocks* blocks = nullptr,
                               const DocumentLayout* layout = nullptr);

// The state an image holds when it is whole and keyed by `key`, in `blocks`,
// when given, how it encodes them, and in `layout`, when given, the layout it
// holds (nothing when it holds none); nothing otherwise.
std::optional<ChainState> read_chain_image(std::string_view bytes, std::string_view key, ImageBlocks* blocks = nullptr,
                                           std::optional<DocumentLayout>* layout = nullptr);
std::optional<ChainState> read_chain_image(std::string_view bytes, std::string_view key,
                                           std::optional<DocumentLayout>& layout);

// The same state, for an image whose blocks begin as `known_blocks` encodes
// them in an image: those are copied from `known` instead of decoded. Nothing
// when the image is not whole, not keyed by `key` or does not begin so.
std::optional<ChainState> read_chain_image_after(std::string_view bytes, std::string_view key, const ChainState& known,
                                                 const ImageBlocks& known_blocks, ImageBlocks* blocks = nullptr,
                                                 std::optional<DocumentLayout>* layout = nullptr);

}  // namespace dax
