// Peer address texts: the normal form every stored, compared or dialled
// address takes, and the check that addresses learned from peers must pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dax::p2p {

// Leading and trailing Unicode white space removed, then every leading
// "tcp://" (exact, lower case); the rest is not trimmed again.
std::string normalize_peer_addr(std::string_view text);

// Whether a (normalised) address is a well-formed host and port: at most 255
// bytes; the host an IPv4 address in dotted decimal, an IPv6 address in square
// brackets or a host name of letters, digits, "-" and "_" in dot-separated
// labels of 1 to 63 bytes; then ":" and a port from 1 to 65535 in decimal
// without leading zeros. White space and control characters never pass.
bool is_well_formed_peer_addr(std::string_view addr);

// An address text received from a peer (addr entries, a version's
// listen_addr, peer_list addresses) in normal form, or nothing when it must
// not be stored or dialled.
std::optional<std::string> learned_peer_addr(std::string_view received);

}  // namespace dax::p2p
