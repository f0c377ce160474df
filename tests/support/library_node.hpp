// A library node on 127.0.0.1: listener, shared state and sessions on its own
// data directory, with chain pages of ten blocks. Stopped, and its threads
// waited for, when it goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/exchange/relay.hpp"
#include "p2p/exchange/session.hpp"
#include "p2p/node/listener.hpp"
#include "p2p/state/node_shared.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::test {

struct LibraryNode {
  TempDir tmp;
  NodeConfig config;
  std::shared_ptr<p2p::NodeShared> shared = std::make_shared<p2p::NodeShared>();
  std::optional<platform::TcpListener> listener;
  std::string addr;

  // Bound and saved, not yet listening: tests may change the configuration
  // and the timings before start().
  explicit LibraryNode(const ChainState& chain) {
    config = regtest_config();
    config.node.data_dir = tmp.path().string();
    config.p2p.enabled = true;
    config.p2p.max_blocks_per_message = 10;
    auto bound = platform::TcpListener::bind("127.0.0.1:0");
    EXPECT_TRUE(bound.ok());
    listener.emplace(std::move(bound).value());
    EXPECT_TRUE(listener->set_nonblocking(true).ok());
    addr = listener->local_addr().value().to_string();
    config.p2p.bind = addr;
    shared->chain.replace(chain);
    shared->timings.accept_poll = std::chrono::milliseconds(10);
    EXPECT_TRUE(save_chain_state(config, chain).ok());
  }
  ~LibraryNode() {
    shared->request_stop();
    EXPECT_TRUE(shared->wait_for_threads(std::chrono::seconds(10)));
  }
  LibraryNode(const LibraryNode&) = delete;
  LibraryNode& operator=(const LibraryNode&) = delete;

  void start() { EXPECT_TRUE(p2p::start_p2p_listener(config, std::move(*listener), shared)); }

  // An outbound session to `other`.
  void dial(const LibraryNode& other) {
    auto connection = p2p::connect_peer(other.addr, p2p::kOutboundConnectLimit);
    ASSERT_TRUE(connection.ok()) << connection.error().chain();
    EXPECT_TRUE(p2p::start_outbound_peer(std::move(connection).value(), other.addr, config, shared));
  }

  ChainState chain() { return shared->chain.copy(); }
};

}  // namespace dax::test
