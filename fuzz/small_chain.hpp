// What the targets that need a chain share: a regtest configuration with an
// easy proof of work, a chain of a few blocks made in-process (the same bytes
// in every run, so seeds can name its hashes), and a scratch directory of the
// process for the files a target reads from disk.
#pragma once

#include <string>
#include <string_view>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"

namespace dax::fuzz {

struct SmallChain {
  NodeConfig config;  // its data directory is scratch_dir()
  // Genesis and four blocks; a payment of the first block's coinbase waits
  // in the pool.
  ChainState state;
  // The pooled payment, mined on top of `state`.
  Block next;
  // Another payment, of the second block's coinbase, in no block or pool.
  Transaction spare;
  // A fourth block other than the chain's, paying another key.
  Block rival;
};

// Made on first use.
const SmallChain& small_chain();

// A directory of its own under $TMPDIR (or /tmp), made on first use and
// removed when the process exits.
const std::string& scratch_dir();

// Replaces `name` in scratch_dir() with `bytes`; gives its path.
std::string write_scratch_file(std::string_view name, std::string_view bytes);

// Aborts when `condition` is false: a broken invariant is a finding.
void require(bool condition);

}  // namespace dax::fuzz
