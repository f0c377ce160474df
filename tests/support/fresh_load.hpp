// The reference the tests of the chain store's caches compare a load with.
#pragma once

#include <ostream>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "store/chain_store_probe.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::test {

// What a process that has loaded nothing gives for the bytes of the
// "chain.json" of config's data directory alone, with none of the files
// derived from them ("chain.checked", "chain.image") beside them: a copy of
// the file, loaded in a directory of its own while this process's loaded
// chain is set aside. A load that succeeds is held to that road, a read of
// the text and a whole replay, so no cache can stand in for it.
Result<ChainState> fresh_load(const NodeConfig& config, const Clock& clock = system_clock());

}  // namespace dax::test

namespace dax {

inline void PrintTo(const ChainLoadRoad& road, std::ostream* out) {
  *out << "{bytes " << static_cast<int>(road.bytes) << ", from " << static_cast<int>(road.from) << ", check "
       << static_cast<int>(road.check) << "}";
}

}  // namespace dax
