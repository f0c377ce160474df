// One peer session on a thread, its peer played by a FakePeer over 127.0.0.1,
// with a node of six blocks in a scratch data directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/state/node_shared.hpp"
#include "p2p/exchange/session.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/temp_dir.hpp"

namespace dax::test {

inline constexpr const char* kFakePeerId = "00112233445566778899aabbccddeeff";

// A version the node accepts, from a peer with the given tip.
inline p2p::wire::Version peer_version(const NodeConfig& config, std::uint32_t height, std::string tip) {
  p2p::wire::Version v;
  v.protocol = 2;
  v.network = config.network.name;
  v.magic = config.network.magic;
  v.user_agent = "/fake:0.1/";
  v.height = height;
  v.tip_hash = std::move(tip);
  v.work = "0";
  v.genesis_hash = block_hash_hex(block_header_hash(build_genesis_block(config).value().header));
  v.node_id = kFakePeerId;
  v.role = "node";
  return v;
}

inline std::string tip_text(const ChainState& state) { return block_hash_hex(tip_hash(state)); }

// The chain message a peer sends for blocks [from, from + size) of `chain`.
inline p2p::wire::Chain page(const ChainState& chain, std::uint32_t from, std::size_t size) {
  p2p::wire::Chain out;
  out.start_height = from;
  const std::size_t end = std::min<std::size_t>(from + size, chain.blocks.size());
  if (from < end)
    out.blocks.assign(chain.blocks.begin() + from, chain.blocks.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

struct SessionRig {
  TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = regtest_config();
    c.node.data_dir = tmp.path().string();
    c.p2p.max_blocks_per_message = 10;
    c.p2p.max_peer_errors = 3;
    return c;
  }();
  std::shared_ptr<p2p::NodeShared> shared = [this] {
    auto s = std::make_shared<p2p::NodeShared>();
    s->timings.io_limit = std::chrono::milliseconds(200);
    s->timings.refresh_after = std::chrono::hours(1);
    ChainState chain = new_chain_state(config).value();
    mine_blocks(chain, config, make_key(1), 5);
    s->chain.replace(std::move(chain));
    return s;
  }();
  FakePeer peer;
  std::thread thread;
  Status result;

  static constexpr const char* kSessionAddr = "127.0.0.1:40001";

  void start(bool outbound = false, std::string addr = kSessionAddr) {
    start_on(connected_pair(), outbound, std::move(addr));
  }

  // The same over a connection the test has prepared (its buffer sizes, say).
  void start_on(SocketPair pair, bool outbound = false, std::string addr = kSessionAddr) {
    peer = FakePeer(std::move(pair.client));
    thread = std::thread([this, server = std::move(pair.server), outbound, addr]() mutable {
      result = p2p::serve_peer_connection(std::move(server), addr, outbound, config, *shared);
    });
  }

  // Starts an inbound session and reads its opening messages.
  void start_and_open() {
    start();
    EXPECT_EQ(peer.take(4), (std::vector<std::string>{"version", "get_addr", "get_peer_list", "get_mempool"}));
  }

  // Sends a version the node accepts, announcing the node's own tip, and
  // reads the inv that answers it.
  void greet() {
    peer.send(peer_version(config, static_cast<std::uint32_t>(chain_copy().blocks.size() - 1), tip_text(chain_copy())));
    (void)peer.expect<p2p::wire::Inv>();
  }

  // Waits until the session has returned.
  Status finish() {
    if (thread.joinable()) thread.join();
    return result;
  }

  // The peer leaves; gives the session's result.
  Status end() {
    peer.close();
    return finish();
  }

  ChainState chain_copy() { return shared->chain.copy(); }

  ~SessionRig() {
    peer.close();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace dax::test
