// The listener: accepts inbound peer connections on the node's listening
// socket, keeps the number of inbound sessions within `p2p.max_inbound_peers`
// members and a few newcomers (InboundPolicy) and serves each connection in a session on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "config/node_config.hpp"
#include "p2p/state/node_shared.hpp"
#include "platform/net.hpp"

namespace dax::p2p {

// Accepts on `listener` (bound and non-blocking) until the node is asked to
// stop: takes each connection as soon as it is pending, prints "p2p accept
// error: {}" and waits a second after a failed accept, and starts
// run_inbound_peer for a connection that gets an inbound slot
// (shared->inbound); one that does not is closed at once. One that took the
// slot of another waits up to 200 ms for that session to end. Between accepts,
// and every 100 ms when nothing connects, it shuts down connections whose
// version has not passed within the sessions' read limit and settles the
// newcomers (InboundSlots::settle). A stop request ends a wait at once.
void run_p2p_listener(NodeConfig config, platform::TcpListener listener, std::shared_ptr<NodeShared> shared);

// Thread body of an inbound session holding `slot`: serve_peer_connection
// with the remote socket address as text ("198.51.100.4:17444",
// "[::1]:17444") and outbound false, telling the slot when the peer's version
// has passed and when the peer gave us something new; an ending that is no ordinary disconnection is printed on
// standard error as "p2p inbound {addr} ended: {error chain}". The slot is
// released and the inbound session count goes down by one when it returns.
void run_inbound_peer(NodeConfig config, platform::Accepted connection, std::shared_ptr<NodeShared> shared,
                      std::uint64_t slot);

// Starts run_p2p_listener on a thread of its own; false when the thread
// cannot be started.
bool start_p2p_listener(const NodeConfig& config, platform::TcpListener listener,
                        const std::shared_ptr<NodeShared>& shared);

}  // namespace dax::p2p
