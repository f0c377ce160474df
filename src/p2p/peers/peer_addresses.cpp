/*
 * Two stores for learned addresses: one works on the running node's shared set under its lock, the
 * other loads and saves the book file on each call.
 */
#include "p2p/peers/peer_addresses.hpp"

#include "util/mutex.hpp"

namespace dax::p2p {
namespace {

std::vector<std::string> first_of(const PeerAddrSet& addrs, std::size_t limit) {
  std::vector<std::string> out;
  for (const std::string& addr : addrs) {
    if (out.size() >= limit) break;
    out.push_back(addr);
  }
  return out;
}

}  // namespace

Status KnownPeerAddresses::learn(std::span<const std::string> addrs) { return remember_peers(config_, peers_, addrs); }

Result<std::vector<std::string>> KnownPeerAddresses::known(std::size_t limit) {
  MutexLock guard(peers_.lock);
  return first_of(peers_.addrs, limit);
}

Status PeerBookAddresses::learn(std::span<const std::string> addrs) {
  // A load error returns here, before the save, so a file that could not be read is not
  // overwritten.
  PeerAddrSet book = DAX_TRY(load_peer_book(config_));
  const OwnAddrs own(config_);
  // The result is ignored because a refused address does not stop the others.
  for (const std::string& addr : addrs) (void)add_learned_peer(own, book, addr);
  return save_peer_book(config_, book);
}

Result<std::vector<std::string>> PeerBookAddresses::known(std::size_t limit) {
  const PeerAddrSet book = DAX_TRY(load_peer_book(config_));
  return first_of(book, limit);
}

}  // namespace dax::p2p
