// Whether one chain's blocks extend another's, told from one header hash.
//
// A block's header commits to the hash of the header below it and to the
// merkle root of its transactions' ids, and a transaction's id covers all of
// it (version, inputs with their outpoints, scripts and sequences, outputs,
// lock time). Validation holds every block of a chain to both
// (check_block_rules: "bad prev hash", "merkle mismatch") and refuses a
// repeated txid, without which a list with its last transaction repeated
// would give the same root. So in two validated chains, the same header hash
// at a height means the same blocks there and below, short of a collision of
// double SHA-256: the header at the earlier chain's tip decides.
//
// Blocks that no validation passed may share that header and differ below
// it or in their transactions: a caller that may hold such blocks compares
// the whole blocks as well (the explorer's index, whose states are not
// validated, in main/explorer/chain_index.cpp), and one that checks blocks
// not yet validated against validated ones (verify_chain_extension) compares
// the whole blocks instead.
#pragma once

#include <cstddef>
#include <span>

#include "chain/records.hpp"
#include "util/bytes.hpp"

namespace dax {

// Where a chain ends: its number of blocks and its last block's header hash
// (zero for no block); all that is needed of it to tell whether another
// chain holds its blocks.
struct ChainEnd {
  std::size_t blocks = 0;
  Hash256 tip{};
  friend bool operator==(const ChainEnd&, const ChainEnd&) = default;
};

ChainEnd chain_end(std::span<const Block> blocks);

// Whether `later`, validated, holds the blocks of the validated chain that
// ends at `earlier`, and perhaps more on top: a chain extends itself, and
// every chain extends the empty one.
bool extends_chain(std::span<const Block> later, const ChainEnd& earlier);
bool extends_chain(std::span<const Block> later, std::span<const Block> earlier);

}  // namespace dax
