// What the tests of the chain store's caches hold its loads to: the road the
// last load took, so that a fast road passed by without a word fails a test,
// and a load that nothing this process keeps serves, to compare them with.
#pragma once

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax {

// How a load of an existing "chain.json" came to its state.
struct ChainLoadRoad {
  // How the file's bytes were known: its status vouched for the loaded chain
  // (nothing read), "chain.checked" named their digest by the file's status
  // (not hashed), or they were hashed.
  enum class Bytes { None, StatusVouched, RecordNamed, Hashed };
  // Where the state came from: the loaded chain, "chain.image", the fast
  // reader or the exact one.
  enum class From { None, LoadedChain, Image, FastRead, ExactRead };
  // What was checked beyond the clock rule: nothing (the loaded chain's own
  // bytes, or bytes "chain.checked" names), the blocks added to the loaded
  // chain, or the whole chain.
  enum class Check { None, ClockRule, Extension, Replay };
  Bytes bytes = Bytes::None;
  From from = From::None;
  Check check = Check::None;
  friend bool operator==(const ChainLoadRoad&, const ChainLoadRoad&) = default;
};

// The road of this process's last load of an existing "chain.json"; all None
// before there was one, and for its fields a failed load did not reach.
ChainLoadRoad last_chain_load_road();

// The load of a process that has loaded nothing yet: this process's loaded
// chain is set aside meanwhile, and is its loaded chain again after, with the
// last road as it was. Its own road is given in `road`.
Result<ChainState> load_chain_state_unserved(const NodeConfig& config, const Clock& clock = system_clock(),
                                             ChainLoadRoad* road = nullptr);

}  // namespace dax
