// The chain document read at the speed of a SIMD parser, for the common case
// of a file this program wrote. It accepts only the form the writer gives:
// objects with exactly their members in declaration order, hashes as 64
// lower-case hex digits, integers without sign, fraction or exponent, the
// network name without escapes. Anything else, however valid, is left to the
// exact reader, which alone words errors and places them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chain/records.hpp"

namespace dax {

struct ChainDocumentParts {
  std::string network;
  std::vector<Block> blocks;
  std::vector<std::pair<OutPoint, CoinRecord>> utxos;
  std::vector<Transaction> mempool;
};

// Reads a well-formed chain document at parser speed; std::nullopt for anything it does not accept
// (the caller then uses the exact reader, which gives the message and position).
std::optional<ChainDocumentParts> read_chain_document_fast(std::string_view text);

// The same read, taking a text of more than four stretches of about
// `stretch_bytes` a stretch of its blocks and of its unspent outputs at a
// time, which keeps the parser's index of the text to a stretch's size; the
// read above does so with stretches of 4 MiB. Whatever the stretches, it
// accepts what the whole read accepts and reads it alike.
// `read_whole_after_all`, when given, tells whether the text was read whole:
// a short one, or one the stretches leave to the whole read (any but the
// writer's indented form).
std::optional<ChainDocumentParts> read_chain_document_fast(std::string_view text, std::size_t stretch_bytes,
                                                           bool* read_whole_after_all = nullptr);

// A JSON array of blocks in the form the writer gives them (a chain page's
// blocks), read the same way; std::nullopt for anything it does not accept.
std::optional<std::vector<Block>> read_blocks_fast(std::string_view text);

}  // namespace dax
