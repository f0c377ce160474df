// Where a conversation with a peer keeps the addresses it learns: the running
// node's KnownPeers (saved to the peer book on every change), or the peer book
// file alone for a program that runs no node.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "config/node_config.hpp"
#include "p2p/peers/peer_book.hpp"
#include "util/error.hpp"

namespace dax::p2p {

class PeerAddresses {
 public:
  virtual ~PeerAddresses() = default;

  // Addresses that are not well formed, the node's own, and new ones while the
  // book is full are left out.
  virtual Status learn(std::span<const std::string> addrs) = 0;
  // At most `limit` known addresses, to pass on.
  virtual Result<std::vector<std::string>> known(std::size_t limit) = 0;

 protected:
  PeerAddresses() = default;
  PeerAddresses(const PeerAddresses&) = default;
  PeerAddresses& operator=(const PeerAddresses&) = default;
};

// The node's KnownPeers, under the peer lock.
class KnownPeerAddresses final : public PeerAddresses {
 public:
  // Both must outlive it.
  KnownPeerAddresses(const NodeConfig& config, KnownPeers& peers) : config_(config), peers_(peers) {}

  Status learn(std::span<const std::string> addrs) override;
  Result<std::vector<std::string>> known(std::size_t limit) override;

 private:
  const NodeConfig& config_;
  KnownPeers& peers_;
};

// The peer book file: loaded, added to and saved once per call.
class PeerBookAddresses final : public PeerAddresses {
 public:
  // `config` must outlive it.
  explicit PeerBookAddresses(const NodeConfig& config) : config_(config) {}

  Status learn(std::span<const std::string> addrs) override;
  Result<std::vector<std::string>> known(std::size_t limit) override;

 private:
  const NodeConfig& config_;
};

}  // namespace dax::p2p
