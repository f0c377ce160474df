// What the exchange benchmarks stand on: a peer node on 127.0.0.1 (listener
// and sessions of the library, with a node's own session timings, idle
// refresh included) and a client data directory with its configuration file,
// whose only bootnode is that peer.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "config/node_config.hpp"
#include "p2p/node/listener.hpp"
#include "p2p/state/node_shared.hpp"
#include "platform/net.hpp"
#include "store/chain_store.hpp"

namespace dax::bench {

// A node holding `chain`, listening on a free port of 127.0.0.1, stopped and
// its threads waited for when it goes.
class LoopbackPeer {
 public:
  LoopbackPeer(const NodeConfig& base, const std::string& data_dir, const ChainState& chain) {
    config_ = clone_node_config(base);
    config_.node.data_dir = data_dir;
    config_.p2p.enabled = true;
    config_.p2p.bootnodes.clear();
    std::filesystem::remove_all(data_dir);
    auto bound = platform::TcpListener::bind("127.0.0.1:0");
    if (!bound.ok() || !bound->set_nonblocking(true).ok()) std::abort();
    addr_ = bound->local_addr().value().to_string();
    config_.p2p.bind = addr_;
    shared_->chain.replace(chain);
    if (!save_chain_state(config_, chain).ok()) std::abort();
    if (!p2p::start_p2p_listener(config_, std::move(bound).value(), shared_)) std::abort();
  }
  ~LoopbackPeer() {
    shared_->request_stop();
    (void)shared_->wait_for_threads(std::chrono::seconds(10));
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  [[nodiscard]] const std::string& addr() const { return addr_; }

  [[nodiscard]] std::size_t blocks() { return shared_->chain.tip().height + std::size_t{1}; }

 private:
  NodeConfig config_;
  std::shared_ptr<p2p::NodeShared> shared_ = std::make_shared<p2p::NodeShared>();
  std::string addr_;
};

// A data directory holding `chain`, and its configuration file: peers on,
// listening on loopback, the peer as the only bootnode.
struct ClientDir {
  NodeConfig config;
  std::string config_path;

  ClientDir(const NodeConfig& base, const std::string& dir, const std::string& peer, const ChainState& chain) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    config = clone_node_config(base);
    config.node.data_dir = dir + "/data";
    config.p2p.enabled = true;
    config.p2p.bind = "127.0.0.1:1";
    config.p2p.bootnodes = {peer};
    config_path = dir + "/client.toml";
    std::ofstream(config_path) << write_node_config_toml(config);
    if (!save_chain_state(config, chain).ok()) std::abort();
  }
};

}  // namespace dax::bench
