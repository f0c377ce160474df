// Outbound plumbing beside the sessions: the candidate peers that relays and
// one-shot network clients draw from, connecting with a time limit, and the
// relays that push the chain or one transaction to other peers over fresh,
// short-lived connections. Every relay connection ends with a ping and is
// closed once its pong has come (the peer has taken everything in), the peer
// has ended its session or the 2 s read limit has passed; one whose offer
// draws no word from the peer (a transaction, a found block on the peer's
// tip, a chain the peer holds) already at the inv that answers our version,
// the last thing the peer writes before it reads the offer.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "platform/net.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr std::chrono::milliseconds kRelayConnectLimit{2000};
inline constexpr std::chrono::milliseconds kOutboundConnectLimit{3000};

// The bootstrap entries (sorted, without the node itself), then every other
// address of the peer book and of the registry's listen addresses, sorted;
// normal forms, no duplicates. Only addresses that are well formed are taken
// from the book and the registry.
Result<std::vector<std::string>> candidate_peers(const NodeConfig& config);

// A connection in blocking mode to the first of the address's resolved socket
// addresses that accepts within `limit` (each gets the whole limit). Fails
// with "bad peer address {}", "no socket addresses for {}" or "could not
// connect to {}", each with its cause.
Result<platform::Socket> connect_peer(std::string_view addr, std::chrono::milliseconds limit);

// The chain relays send a peer, in pages, the blocks of "chain.json" that it
// lacks, judged by the version its session opens with: those past its tip
// when the tip is one of ours; those past the fork point when it is on
// another branch or ahead, the fork point found from its headers walked down
// from the lower tip (fork_search.hpp); none when it holds our tip. A peer that
// says nothing of this network within the read limit gets the whole chain.

// Sends version, inv and the pages the peer lacks to the first
// max(p2p.max_outbound_peers, 1) candidates, leaving out `leave_out` and the
// node itself; gives the number of peers that took every page. Zero at once
// when the peer-to-peer section is off.
Result<std::size_t> relay_chain_to_peers(const NodeConfig& config, std::string_view leave_out);

// Announces a block just found and saved: version, the block, then the pages
// the peer lacks (none when the block extends its tip), to the first
// max(p2p.max_outbound_peers, 1) candidates; gives the number of peers that
// took all of it. Zero at once when the peer-to-peer section is off.
Result<std::size_t> relay_found_block(const NodeConfig& config, const Block& block);

// Sends version and the transaction to the first max(p2p.max_outbound_peers,
// 1) candidates, leaving out `leave_out` and the node itself; gives the number
// of peers it was written to. A peer whose version could not be sent is not
// offered the transaction. Zero at once when the peer-to-peer section is off.
Result<std::size_t> relay_transaction_to_peers(const NodeConfig& config, const Transaction& tx,
                                               std::optional<std::string_view> leave_out = std::nullopt);

// The same for a transaction this program made itself: nothing is left out,
// and the transaction is sent even when the version before it failed.
Result<std::uint64_t> broadcast_transaction(const NodeConfig& config, const Transaction& tx);

}  // namespace dax::p2p
