// The chain document with where its parts lie in the text: a save of a state
// that grew from the file's state copies the blocks and unspent outputs it
// left as they were from the old file's text instead of writing them again,
// and gives the same bytes a whole write would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"

namespace dax {

// Offsets into the document text; every range runs from a value's first byte
// to just past its last.
struct DocumentLayout {
  // The number of blocks and the header hash of the last.
  std::size_t blocks = 0;
  Hash256 tip{};
  // From the first block's text to the end of the last, and the last alone.
  std::uint64_t blocks_begin = 0;
  std::uint64_t last_block_begin = 0;
  std::uint64_t blocks_end = 0;
  // Each unspent output's entry, in the order written.
  std::vector<std::uint64_t> utxo_begin;
  std::vector<std::uint64_t> utxo_end;
  friend bool operator==(const DocumentLayout&, const DocumentLayout&) = default;
};

// A document as the writer makes it, given as its own text with ranges of an
// older document's text placed into it, and where its parts lie.
struct SplicedDocument {
  struct Placed {
    std::size_t at;  // in `text`
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::string text;
  std::vector<Placed> placed;
  std::uint64_t placed_bytes = 0;
  DocumentLayout layout;

  // The document's bytes in order; `old` is the older document's text.
  [[nodiscard]] std::vector<std::string_view> pieces(std::string_view old) const;
};

// The document and its layout, all of it written.
SplicedDocument document_with_layout(const ChainState& state, std::size_t size_hint);

// The same document, placing from `old` (a document the writer made, laid out
// as `old_layout`) the blocks and unspent-output entries `state` kept from it.
// `state` and the old document must both hold as a replay of their blocks
// finds. Nothing when `state` does not hold the old blocks, or `old` does not
// read as its layout says.
std::optional<SplicedDocument> document_reusing(const ChainState& state, std::string_view old,
                                                const DocumentLayout& old_layout);

}  // namespace dax
