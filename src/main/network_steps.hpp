// The peer-to-peer steps of the one-shot commands, one function per step, so
// each command has a single call site per step. This build has no peer-to-peer
// network yet: with the section disabled a step does nothing, and with it
// enabled a step fails with kNetworkUnavailable, which the command reports as
// it reports any failed network step.
#pragma once

#include <cstddef>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax {

inline constexpr const char* kNetworkUnavailable = "peer-to-peer network is not available in this build";

// ---- mine -------------------------------------------------------------------

// Synchronisation before each block is mined: 4 passes, 350 ms apart. Runs
// whatever `p2p.enabled` says (disabled, it contacts no peer); the command
// only warns about its error.
Status sync_before_mining_block(const NodeConfig& config);

// Pushes a found block, already connected and saved, to up to
// max(p2p.max_outbound_peers, 1) candidate peers, each followed by the whole
// saved chain; gives the number of peers that took all of it.
Result<std::size_t> relay_found_block(const NodeConfig& config, const Block& block);

}  // namespace dax
