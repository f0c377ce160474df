// A peer as this node saw it, or as another peer reported it in a peer list:
// the entry of a peer_list message and of the peer registry, with its JSON
// form.
#pragma once

#include <cstdint>
#include <string>

#include "json/json_reader.hpp"
#include "json/json_writer.hpp"
#include "util/error.hpp"

namespace dax::p2p {

struct P2PObservedPeer {
  std::string node_id;
  std::string observed_addr;
  std::string listen_addr;
  std::uint32_t height = 0;
  std::string tip_hash;
  std::string user_agent;
  std::string role;
  std::string miner_address;
  std::uint64_t last_seen_unix = 0;
  friend bool operator==(const P2PObservedPeer&, const P2PObservedPeer&) = default;
};

void write_json(json::Writer& w, const P2PObservedPeer& peer);
Result<P2PObservedPeer> read_observed_peer_json(json::Reader& r);

}  // namespace dax::p2p
