// A peer session: the node's conversation with one connected peer, inbound or
// outbound, on a thread of its own.
//
// It opens with version, get_addr, get_peer_list and get_mempool (and, when
// this node dialled, get_headers {0} and get_chain {0}), then handles one
// message at a time with the node's handling of peer messages
// (peer_messages.hpp, `session_handling`) over the shared chain state and
// KnownPeers: received chains, blocks and transactions are saved and relayed,
// and every message that failed by the peer's fault (Fault::Input) is
// answered with reject and raises the peer's score until
// `p2p.max_peer_errors` ends the session. A failure of the node's own
// (Fault::Own: a save, a file it cannot read) costs the peer nothing: it is
// printed on standard error as "p2p {inbound|outbound} {addr} could not
// handle {message type}: {error chain}" and reading goes on. A send that
// fails or times out ends the session, unscored, and nothing more is written
// on the connection (LineWriter). A peer whose
// version names another network or protocol is answered only with reject from
// then on. A session that has read nothing for a while announces itself again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/node_config.hpp"
#include "p2p/state/node_shared.hpp"
#include "p2p/exchange/peer_messages.hpp"
#include "p2p/wire/wire_message.hpp"
#include "platform/net.hpp"
#include "util/error.hpp"

namespace dax::p2p {

// Runs one session over `connection` with its time limits and its claim in
// ActivePeers under the normal form of `addr`. A second session for an
// address that already has one closes the connection at once and succeeds.
// Returns success when the peer closed the connection, else the error that
// ended the session. The connection is closed before it returns.
Status serve_peer_connection(platform::Socket connection, std::string_view addr, bool outbound,
                             const NodeConfig& config, NodeShared& shared, const PeerEvents& events = {});

// The session itself, without the claim and the time limits.
Status run_peer_session(const platform::Socket& connection, const std::string& session_addr, bool outbound,
                        const NodeConfig& config, NodeShared& shared, const PeerEvents& events = {});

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
