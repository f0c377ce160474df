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
#include "consensus/chain_document_layout.hpp"

namespace dax {

// The image of `state` under `key`, with the layout of the file's text when it
// is known. Derived data of the state are not part of it.
std::string chain_image_bytes(const ChainState& state, std::string_view key, const DocumentLayout* layout = nullptr);

// The state an image holds when it is whole and keyed by `key`; nothing
// otherwise.
std::optional<ChainState> read_chain_image(std::string_view bytes, std::string_view key);
// The same, with the layout it holds (nothing when it holds none).
std::optional<ChainState> read_chain_image(std::string_view bytes, std::string_view key,
                                           std::optional<DocumentLayout>& layout);

}  // namespace dax
