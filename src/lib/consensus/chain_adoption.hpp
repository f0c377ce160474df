// Replaying a chain state from genesis and adopting a chain with more work:
// every block is connected under the consensus rules, the name and asset rules
// included.
#pragma once

#include <cstddef>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax {

// Revalidates every block from genesis on a fresh unspent-output set, which
// must equal the state's own. The mempool is not examined.
Status verify_chain_replay(const ChainState& state, const NodeConfig& config, const Clock& clock = system_clock());

// What verify_chain_replay says of `state`, found cheaply when `validated`
// passed it and its blocks begin `state`'s: only the blocks above are
// connected, onto `validated`'s outputs. Clock rules are checked only for
// those blocks. Fails where the replay would; the message may differ, so a
// caller that reports it replays in full.
Status verify_chain_extension(const ChainState& validated, const ChainState& state, const NodeConfig& config,
                              const Clock& clock = system_clock());

// A state holding exactly `blocks` (genesis first), each validated in turn.
Result<ChainState> build_candidate_chain(std::vector<Block> blocks, const NodeConfig& config,
                                         const Clock& clock = system_clock());

// Replaces `current` by the candidate chain when it has more work (ties broken
// by height, then by `prefer_candidate_on_tie` or the smaller tip text). The
// pool is refilled with the payments of the abandoned blocks, in block order,
// then the old pool (refill_mempool). Gives whether it was adopted.
// The candidate is validated as a replay from genesis would, with the same
// outcome and error; the blocks it shares with `current` are not validated
// again unless `current` never came from validation.
Result<bool> try_adopt_chain(ChainState& current, std::vector<Block> candidate_blocks, const NodeConfig& config,
                             bool prefer_candidate_on_tie, const Clock& clock = system_clock());

// try_adopt_chain of the candidate made of `current`'s first `shared_blocks`
// blocks (at most all of them) and `blocks_above`, without copying the
// shared part.
Result<bool> try_adopt_chain_above(ChainState& current, std::size_t shared_blocks, std::vector<Block> blocks_above,
                                   const NodeConfig& config, bool prefer_candidate_on_tie,
                                   const Clock& clock = system_clock());

}  // namespace dax
