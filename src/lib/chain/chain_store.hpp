// "chain.json": the whole chain state as one indented JSON document in the
// data directory, loaded (and fully revalidated) by every command that needs
// the chain and replaced whole by whoever changes it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax {

// Creates the data directory and a genesis-only "chain.json" when missing;
// otherwise reads the file and replays the whole chain before handing it out.
Result<ChainState> load_chain_state(const NodeConfig& config, const Clock& clock = system_clock());

// The same, shared and read-only: readers that change nothing (the explorer)
// skip the copy of an unchanged chain.
Result<std::shared_ptr<const ChainState>> load_chain_state_shared(const NodeConfig& config,
                                                                  const Clock& clock = system_clock());

// Writes the whole state to "chain.json".
Status save_chain_state(const NodeConfig& config, const ChainState& state);

// Writes the state to `path` as a chain document; the caller holds the
// storage lock.
Status write_chain_file(const std::string& path, const ChainState& state);

// The document text: network, blocks, unspent outputs sorted by outpoint text,
// mempool, in the indented layout.
std::string chain_document_text(const ChainState& state);

// Reads a chain document (network check and duplicate outputs included) into
// a state, without replaying it.
Result<ChainState> parse_chain_document(std::string_view text, const NodeConfig& config);

}  // namespace dax
