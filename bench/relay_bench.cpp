// What one new block costs to announce, as `daxd mine 1` does once it has
// saved the block: the announcement to one peer, a library node on loopback
// that holds the benchmark chain of 2,000 blocks with six payments a block,
// through a forwarder that counts the bytes. Measured: the bytes each way,
// how long the announcement's sending takes (its share of the time), the
// whole call (which waits for the peer to take everything in), and the time
// until the peer's chain holds the block (the peer saves its chain state
// before it lets go of the chain).
//
// The chain is kept as a document in the scratch directory of the sync
// benchmark (DAX_SYNC_BENCH_DIR, else "dax-bench-sync" in the temporary
// directory), so both generate it once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_config.hpp"
#include "chain_generator.hpp"
#include "consensus/validation.hpp"
#include "counting_proxy.hpp"
#include "loopback_peer.hpp"
#include "p2p/exchange/relay.hpp"
#include "store/chain_store.hpp"

namespace dax::bench {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::filesystem::path scratch() { return bench_scratch_dir(); }

double ms_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_AnnounceFoundBlockToOnePeer(benchmark::State& st) {
  NodeConfig base = clone_node_config(regtest_bench_config());
  base.p2p.bootnodes.clear();
  ChainState chain = cached_chain(base, static_cast<std::size_t>(st.range(0)), scratch());
  LoopbackPeer peer(base, (scratch() / "relay-peer").string(), chain);
  CountingProxy proxy(peer.addr());
  ClientDir miner(base, (scratch() / "relay-miner").string(), proxy.addr(), chain);
  miner.config.p2p.max_outbound_peers = 1;

  double bytes = 0, to_peer = 0, sending_ms = 0, call_ms = 0, until_held_ms = 0;
  for (auto _ : st) {
    // Mined and saved as the command does before it announces the block.
    Block block = mine_next_block(miner.config, chain).value();
    if (!connect_block(chain, block, miner.config).ok() || !save_chain_state(miner.config, chain).ok()) std::abort();
    // A mine command has validated the chain it mined on and saved it, so its
    // announcement finds the file as it left it. Here the peer's saves share
    // the process's record of the last validated chain; the miner's file is
    // loaded once more beforehand to stand where the command stands.
    if (!load_chain_state_shared(miner.config).ok()) std::abort();
    proxy.reset();
    const auto start = SteadyClock::now();
    auto reached = p2p::relay_found_block(miner.config, block);
    const auto returned = SteadyClock::now();
    if (!reached.ok() || reached.value() != 1) std::abort();
    while (peer.blocks() < chain.blocks.size()) std::this_thread::sleep_for(1ms);
    const auto held = SteadyClock::now();
    // The forwarder is done once the peer has ended its side too.
    std::this_thread::sleep_for(100ms);
    bytes += static_cast<double>(proxy.to_peer() + proxy.from_peer());
    to_peer += static_cast<double>(proxy.to_peer());
    sending_ms += ms_between(start, proxy.last_to_peer());
    call_ms += ms_between(start, returned);
    until_held_ms += ms_between(start, held);
    st.SetIterationTime(ms_between(start, proxy.last_to_peer()) / 1000);
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["wire_kB"] = bytes / n / 1000;
  st.counters["to_peer_kB"] = to_peer / n / 1000;
  st.counters["sending_ms"] = sending_ms / n;
  st.counters["call_ms"] = call_ms / n;
  st.counters["until_peer_has_ms"] = until_held_ms / n;
}

BENCHMARK(BM_AnnounceFoundBlockToOnePeer)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace dax::bench
