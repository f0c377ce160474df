// A peer session: the node's conversation with one connected peer, inbound or
// outbound, on a thread of its own.
//
// It opens with version, get_addr, get_peer_list and get_mempool (and, when
// this node dialled, get_headers {0} and get_chain {0}), then handles one
// message at a time: requests are answered from the shared chain state,
// received chains, blocks and transactions go through block connection, chain
// adoption and mempool admission, are saved and relayed, and every message
// that failed by the peer's fault (Fault::Input) is answered with reject and
// raises the peer's score until `p2p.max_peer_errors` ends the session. A
// failure of the node's own (Fault::Own: a save, a file it cannot read) costs
// the peer nothing: it is printed on standard error as "p2p {inbound|outbound}
// {addr} could not handle {message type}: {error chain}" and reading goes on.
// A peer whose version names another network or protocol is answered only
// with reject from then on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/node_config.hpp"
#include "p2p/node_shared.hpp"
#include "p2p/wire_message.hpp"
#include "platform/net.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr const char* kScoreExceeded = "peer exceeded invalid-message score";

// Called on the session's thread when the peer's version has first passed
// its checks.
using VersionPassed = std::function<void()>;

// Runs one session over `connection` with its time limits and its claim in
// ActivePeers under the normal form of `addr`. A second session for an
// address that already has one closes the connection at once and succeeds.
// Returns success when the peer closed the connection, else the error that
// ended the session. The connection is closed before it returns.
Status serve_peer_connection(platform::Socket connection, std::string_view addr, bool outbound,
                             const NodeConfig& config, NodeShared& shared, const VersionPassed& version_passed = {});

// The session itself, without the claim and the time limits.
Status run_peer_session(const platform::Socket& connection, const std::string& session_addr, bool outbound,
                        const NodeConfig& config, NodeShared& shared, const VersionPassed& version_passed = {});

// What the handling of messages uses of received lists: the last header, the
// first kMaxAddrsTaken addresses, kMaxMergedPeers peer-list entries and
// mempool.max_transactions transactions, and one more block than
// p2p.max_blocks_per_message and one more transaction per block than
// consensus.max_block_transactions (so that a longer list is still refused).
// Readers of peer messages keep no more.
WireListLimits handled_list_limits(const NodeConfig& config);

// True on a network whose name contains "regtest" when `addr` is one of the
// configured bootnodes (both in normal form): such a peer wins a tie in chain
// adoption.
bool is_regtest_bootnode(const NodeConfig& config, std::string_view addr);

// Thread body of an outbound session: serve_peer_connection with outbound
// true; an ending that is no ordinary disconnection is printed on standard
// error as "p2p outbound {addr} ended: {error chain}".
void run_outbound_peer(platform::Socket connection, std::string addr, NodeConfig config,
                       std::shared_ptr<NodeShared> shared);

// Starts run_outbound_peer on a thread of its own. False, with the connection
// closed, when kMaxOutboundSessions are already running or the thread cannot
// be started.
bool start_outbound_peer(platform::Socket connection, std::string addr, const NodeConfig& config,
                         const std::shared_ptr<NodeShared>& shared);

// The end-of-session line, without its line feed, with the peer's texts made
// printable.
std::string session_end_line(std::string_view direction, std::string_view addr, const Error& error);

}  // namespace dax::p2p
