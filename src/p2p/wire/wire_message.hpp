// The peer messages and their JSON form on the wire.
//
// A message is one JSON object tagged by its member "type". The writer puts
// "type" first and the variant's members after it in declaration order, with
// no white space; the reader takes the members in any order (the tag too),
// ignores members the variant does not name, and also accepts the positional
// form ["tag", member, ...], which no writer produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chain/records.hpp"
#include "p2p/wire/observed_peer.hpp"
#include "util/error.hpp"

namespace dax::p2p {

// One entry of a headers message.
struct IndexedHeader {
  std::uint32_t height = 0;
  std::string hash;
  BlockHeader header;
  friend bool operator==(const IndexedHeader&, const IndexedHeader&) = default;
};

namespace wire {

struct Version {
  std::uint32_t protocol = 0;
  std::string network;
  std::string magic;
  std::string user_agent;
  std::uint32_t height = 0;
  std::string tip_hash;
  std::string work;
  std::string genesis_hash;
  std::string listen_addr;
  std::string node_id;
  std::string role;
  std::string miner_address;
  friend bool operator==(const Version&, const Version&) = default;
};

struct Inv {
  std::uint32_t height = 0;
  std::string tip_hash;
  std::string work;
  friend bool operator==(const Inv&, const Inv&) = default;
};

struct GetHeaders {
  std::uint32_t from_height = 0;
  friend bool operator==(const GetHeaders&, const GetHeaders&) = default;
};

struct Headers {
  std::vector<IndexedHeader> headers;
  friend bool operator==(const Headers&, const Headers&) = default;
};

struct GetChain {
  std::uint32_t from_height = 0;
  friend bool operator==(const GetChain&, const GetChain&) = default;
};

struct Chain {
  std::uint32_t start_height = 0;
  std::vector<dax::Block> blocks;
  friend bool operator==(const Chain&, const Chain&) = default;
};

struct Block {
  dax::Block block;
  friend bool operator==(const Block&, const Block&) = default;
};

struct Tx {
  Transaction tx;
  friend bool operator==(const Tx&, const Tx&) = default;
};

struct GetMempool {
  friend bool operator==(const GetMempool&, const GetMempool&) = default;
};

struct Mempool {
  std::vector<Transaction> txs;
  friend bool operator==(const Mempool&, const Mempool&) = default;
};

struct GetAddr {
  friend bool operator==(const GetAddr&, const GetAddr&) = default;
};

struct Addr {
  std::vector<std::string> addrs;
  friend bool operator==(const Addr&, const Addr&) = default;
};

struct GetPeerList {
  friend bool operator==(const GetPeerList&, const GetPeerList&) = default;
};

struct PeerList {
  std::vector<P2PObservedPeer> peers;
  friend bool operator==(const PeerList&, const PeerList&) = default;
};

struct Ping {
  std::uint64_t nonce = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};

struct Pong {
  std::uint64_t nonce = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};

struct Reject {
  std::string reason;
  friend bool operator==(const Reject&, const Reject&) = default;
};

}  // namespace wire

// The 17 variants in declaration order; a variant's index is its place.
using WireMessage = std::variant<wire::Version, wire::Inv, wire::GetHeaders, wire::Headers, wire::GetChain, wire::Chain,
                                 wire::Block, wire::Tx, wire::GetMempool, wire::Mempool, wire::GetAddr, wire::Addr,
                                 wire::GetPeerList, wire::PeerList, wire::Ping, wire::Pong, wire::Reject>;

// The tag of a message ("version", "get_headers", ...).
std::string_view wire_message_tag(const WireMessage& message);

// Appends the message's compact JSON text (no line feed) to `out`.
void write_wire_message_json(const WireMessage& message, std::string& out);
// The same text on its own.
std::string write_wire_message_json(const WireMessage& message);

// The longest peer_list answer, line feed included: the smallest line limit
// the public networks let a node run with.
inline constexpr std::size_t kMaxPeerListLineBytes = 1 << 20;

// A peer_list of the first entries of `peers`, in order, as many as fit in
// one line of at most `max_line_bytes` bytes with its line feed.
wire::PeerList peer_list_within(std::vector<P2PObservedPeer> peers, std::size_t max_line_bytes);

// How many entries of a received list the handling of its message uses. The
// reader still reads the entries past them (a malformed one fails the message
// just the same) but keeps none.
struct WireListLimits {
  // Of a headers message, the last ones: the entries before them are dropped.
  std::size_t last_headers = std::numeric_limits<std::size_t>::max();
  std::size_t addrs = std::numeric_limits<std::size_t>::max();
  std::size_t peers = std::numeric_limits<std::size_t>::max();
  // Of a mempool message.
  std::size_t txs = std::numeric_limits<std::size_t>::max();
  // Of a chain page.
  std::size_t blocks = std::numeric_limits<std::size_t>::max();
  // Of each block, in a block message or a chain page.
  std::size_t block_txs = std::numeric_limits<std::size_t>::max();
};

// Reads one message; white space may surround it. Faults in the JSON text end
// in " at line {} column {}"; faults in the variant's members carry no
// position. Nothing is gathered: members the variant does not name are only
// checked, and lists keep at most `limits` entries.
Result<WireMessage> read_wire_message_json(std::string_view text, const WireListLimits& limits = {});

// The two ways read_wire_message_json reads: a chain page exactly as the
// writer gives it, at the speed of a SIMD parser (std::nullopt for any other
// text, a page past the limits, and a text longer than kFastPageBytes); and
// the exact reader, which reads every form and alone words faults. Where the
// first reads, the second reads the same.
// The SIMD parser's index and copy cost about six times the text, where the
// exact reader costs about its size: only a page of light blocks, of at most
// this many bytes, may spend that.
inline constexpr std::size_t kFastPageBytes = 256 * 1024;
std::optional<wire::Chain> read_chain_page_fast(std::string_view text, const WireListLimits& limits = {});
Result<WireMessage> read_wire_message_json_exact(std::string_view text, const WireListLimits& limits = {});

}  // namespace dax::p2p
