#include "p2p/exchange/relay.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "p2p/exchange/fork_search.hpp"
#include "p2p/exchange/own_version.hpp"
#include "p2p/exchange/peer_answers.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/state/chain_tip_tracker.hpp"
#include "p2p/wire/framing.hpp"
#include "p2p/wire/peer_identity.hpp"
#include "p2p/wire/version_messages.hpp"
#include "store/chain_store.hpp"

namespace dax::p2p {
namespace {

constexpr std::uint32_t kMaxHeight = 0xFFFFFFFFu;
constexpr std::chrono::milliseconds kRelayReceiveLimit{2000};
// Write limits of the relay connections. A chain relay may push many pages to
// a peer that takes each in before it reads on: the longest.
constexpr std::chrono::milliseconds kChainRelayWriteLimit{4000};
// A found block usually goes out alone, on top of the peer's tip.
constexpr std::chrono::milliseconds kFoundBlockWriteLimit{2000};
// A transaction is one short line after version.
constexpr std::chrono::milliseconds kTransactionWriteLimit{2000};

// The most pages a relay writes to a peer behind on its chain. A peer further
// behind is catching up: it walks the pages itself, and pages pushed
// unanswered on a relay connection would race that walk, stop it as
// overtaken, and be written twice, with a save of the whole file wherever
// the relay connection ends.
constexpr std::size_t kMaxPagesToPeerBehind = 4;

std::size_t relay_tries(const NodeConfig& config) { return std::max<std::size_t>(config.p2p.max_outbound_peers, 1); }

// Whether a candidate is skipped before anything is dialled.
bool skip_candidate(const NodeConfig& config, const std::string& addr, std::string_view leave_out) {
  return addr.empty() || addr == leave_out || is_self_addr(config, addr);
}

// Every page of the chain from height `from` on; false when one could not be
// sent.
bool send_chain_pages(LineWriter& writer, const NodeConfig& config, const std::vector<Block>& blocks,
                      std::uint32_t from) {
  const std::size_t page = config.p2p.max_blocks_per_message;
  const std::size_t step = std::max<std::size_t>(page, 1);
  std::uint64_t t = from;
  while (t < blocks.size()) {
    wire::Chain chain;
    chain.start_height = static_cast<std::uint32_t>(t);
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(t) + page, blocks.size());
    chain.blocks.assign(blocks.begin() + static_cast<std::ptrdiff_t>(t),
                        blocks.begin() + static_cast<std::ptrdiff_t>(end));
    if (!send_wire_message(writer, WireMessage(std::move(chain))).ok()) return false;
    if (t == kMaxHeight) break;
    t = std::min<std::uint64_t>(t + step, kMaxHeight);
  }
  return true;
}

// Whether a peer behind on the chain that lacks `lacking` blocks is beyond
// what a relay writes to it.
bool far_behind(const NodeConfig& config, std::size_t lacking) {
  const std::size_t page = std::max<std::size_t>(config.p2p.max_blocks_per_message, 1);
  return lacking > kMaxPagesToPeerBehind * page;
}

// Of the peer's messages on a relay connection only the pong is looked at.
constexpr WireListLimits kKeepNoLists{0, 0, 0, 0, 0, 0};

// How a relay connection may end once the peer has taken in what was sent.
enum class Closing : std::uint8_t {
  // At the pong of the closing ping: what was sent may draw answers or
  // requests from the peer before it reads the rest.
  AtPong,
  // At the inv that ends the peer's handling of our version, when nothing
  // sent after the version draws a word from the peer: everything the peer
  // writes from then on comes after it has read the rest.
  AtVersionAnswer,
};

// Closes a relay connection only once the peer has taken in what was sent: a
// ping follows it and the sending side is shut down; the peer's messages are
// read and dropped until `closing` allows, the end of the peer's session or
// `limit`. Closing while the peer still writes to us would reset the
// connection under its session, and the session would end before it reads
// what was relayed. The pong of a peer that saves what it took comes only
// after that save: waiting for it would wait for nothing we need.
void close_when_peer_is_done(LineWriter& writer, LineReader& reader, const NodeConfig& config,
                             std::chrono::milliseconds limit, Closing closing) {
  PeerAnswers answers;
  (void)send_wire_message(writer, answers.ping());
  if (!writer.socket().shutdown(platform::Shutdown::Write).ok()) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!answers.answered() && std::chrono::steady_clock::now() < deadline) {
    auto message = read_wire_message(reader, config.p2p.max_message_bytes, kKeepNoLists);
    if (message.ok()) {
      if (closing == Closing::AtVersionAnswer && std::holds_alternative<wire::Inv>(message.value())) return;
      answers.received(message.value());
      continue;
    }
    const ErrorKind kind = message.error().kind();
    if (kind != ErrorKind::InvalidData && kind != ErrorKind::NotJson) return;
  }
}

// The next message of type T from the peer before `deadline`, the others
// read and dropped; nothing when the peer goes quiet or the connection ends.
template <typename T>
std::optional<T> read_until(LineReader& reader, const NodeConfig& config, const WireListLimits& lists,
                            std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = read_wire_message(reader, config.p2p.max_message_bytes, lists);
    if (!message.ok()) {
      const ErrorKind kind = message.error().kind();
      if (kind != ErrorKind::InvalidData && kind != ErrorKind::NotJson) return std::nullopt;
      continue;
    }
    if (auto* wanted = std::get_if<T>(&message.value())) return std::move(*wanted);
  }
  return std::nullopt;
}

// The first height of `blocks` above the highest block the peer shares with
// it, found from the peer's headers walked down from `top`; 0 when the peer
// stops answering or shares nothing.
std::uint32_t fork_height_by_headers(LineWriter& writer, LineReader& reader, const NodeConfig& config,
                                     const std::vector<Block>& blocks, std::size_t top) {
  const std::size_t page = std::max<std::size_t>(config.p2p.max_blocks_per_message, 1);
  const WireListLimits headers_only{page, 0, 0, 0, 0, 0};
  ForkSearch search(static_cast<std::uint32_t>(std::min<std::size_t>(top, kMaxHeight)), page);
  for (;;) {
    if (!send_wire_message(writer, WireMessage(wire::GetHeaders{search.ask_from()})).ok()) return 0;
    auto reply =
        read_until<wire::Headers>(reader, config, headers_only, std::chrono::steady_clock::now() + kRelayReceiveLimit);
    if (!reply) return 0;
    switch (search.on_headers(blocks, reply->headers)) {
      case ForkSearch::Next::Found: return search.fork_height();
      case ForkSearch::Next::Nothing: return 0;
      case ForkSearch::Next::Ask: break;
    }
  }
}

// What the peer lacks of a chain: the blocks from `from` on. `extends` tells
// that its tip is the block below `from`, so that blocks sent on top of it
// need nothing before them.
struct PeerLacks {
  std::uint32_t from = 0;
  bool extends = false;
};

// What the peer lacks, from the version its session opened with: the blocks
// past its tip when that is one of ours, those past the fork point when it is
// on another branch or ahead, and all of them when it says nothing (or
// nothing of this network) within the read limit.
PeerLacks what_peer_lacks(LineWriter& writer, LineReader& reader, const NodeConfig& config,
                          const std::vector<Block>& blocks) {
  auto version =
      read_until<wire::Version>(reader, config, kKeepNoLists, std::chrono::steady_clock::now() + kRelayReceiveLimit);
  if (!version || blocks.empty() || !check_peer_version(config, *version).ok()) return {};
  const std::size_t height = version->height;
  if (height < blocks.size() && version->tip_hash == block_hash_hex(block_header_hash(blocks[height].header)))
    return {static_cast<std::uint32_t>(height + 1), true};
  return {fork_height_by_headers(writer, reader, config, blocks, std::min(height, blocks.size() - 1)), false};
}

}  // namespace

Result<std::vector<std::string>> candidate_peers(const NodeConfig& config) {
  PeerAddrSet known = DAX_TRY(load_peer_book(config));
  const std::vector<std::string> bootstrap = bootstrap_peers(config);
  for (const std::string& entry : bootstrap) {
    std::string addr = normalize_peer_addr(entry);
    if (!is_self_addr(config, addr)) known.insert(std::move(addr));
  }
  auto registry = load_peer_registry(config.node.data_dir);
  if (registry.ok()) {
    for (const P2PObservedPeer& peer : registry.value()) {
      // The registry is peer-supplied text: only a well-formed address is dialled.
      auto addr = learned_peer_addr(peer.listen_addr);
      if (addr && !is_self_addr(config, *addr)) known.insert(std::move(*addr));
    }
  }

  std::vector<std::string> seeds;
  for (const std::string& entry : bootstrap) {
    std::string addr = normalize_peer_addr(entry);
    if (!addr.empty() && !is_self_addr(config, addr)) seeds.push_back(std::move(addr));
  }
  std::sort(seeds.begin(), seeds.end());
  seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());

  std::vector<std::string> out = seeds;
  const std::set<std::string> seed_set(seeds.begin(), seeds.end());
  for (const std::string& addr : known)  // a std::set: sorted and unique
    if (!seed_set.contains(addr) && !is_self_addr(config, addr)) out.push_back(addr);
  return out;
}

Result<platform::Socket> connect_peer(std::string_view addr, std::chrono::milliseconds limit) {
  auto resolved = platform::resolve_socket_addrs(addr);
  if (!resolved.ok()) return std::move(resolved).error().context(fmt::format("bad peer address {}", addr));
  if (resolved->empty()) return Error(fmt::format("no socket addresses for {}", addr));
  std::optional<Error> last;
  for (const platform::SocketAddress& target : resolved.value()) {
    auto connected = platform::connect_tcp(target, limit);
    if (connected.ok()) return std::move(connected).value();
    last = std::move(connected).error();
  }
  return last->context(fmt::format("could not connect to {}", addr));
}

namespace {

// What an offer to one peer came to: whether the peer was served, and how its
// connection may end.
struct Offered {
  bool served = false;
  Closing closing = Closing::AtPong;
};

// Offers something to the first candidate peers over fresh connections: `offer`
// writes it with the connection's writer (nothing goes out after a failed
// write), may read the peer's messages with its reader, and says whether that
// peer was served.
template <typename Offer>
Result<std::size_t> relay_to_candidates(const NodeConfig& config, const std::string& skip,
                                        std::chrono::milliseconds write_limit, Offer&& offer) {
  const std::vector<std::string> candidates = DAX_TRY(candidate_peers(config));
  const std::size_t tries = std::min(relay_tries(config), candidates.size());
  std::size_t served = 0;
  for (std::size_t k = 0; k < tries; ++k) {
    const std::string addr = normalize_peer_addr(candidates[k]);
    if (skip_candidate(config, addr, skip)) continue;
    auto connected = connect_peer(addr, kRelayConnectLimit);
    if (!connected.ok()) continue;
    platform::Socket socket = std::move(connected).value();
    DAX_TRY_STATUS(socket.set_read_timeout(kRelayReceiveLimit));
    DAX_TRY_STATUS(socket.set_write_timeout(write_limit));
    LineReader reader(DAX_TRY(socket.try_clone()));
    LineWriter writer(socket);
    const Offered offered = DAX_TRY(offer(writer, reader));
    if (!offered.served) continue;
    ++served;
    close_when_peer_is_done(writer, reader, config, kRelayReceiveLimit, offered.closing);
  }
  return served;
}

}  // namespace

namespace {

// The chain relays: version, an opening (inv, or the found block), then the
// pages of "chain.json" that the peer lacks; the opening gives how many
// blocks at the end of the chain it carried, or nothing when it could not be
// sent. A peer counts when all of it was sent.
template <typename Opening>
Result<std::size_t> relay_chain_pages(const NodeConfig& config, std::string_view leave_out,
                                      std::chrono::milliseconds write_limit, Opening&& opening) {
  if (!config.p2p.enabled) return std::size_t{0};
  // Only read: the shared copy spares copying a long chain.
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(config));
  const ChainState& state = *loaded;
  return relay_to_candidates(config, normalize_peer_addr(leave_out), write_limit,
                             [&](LineWriter& writer, LineReader& reader) -> Result<Offered> {
                               if (!send_version(writer, config, state.blocks).ok()) return Offered{};
                               const std::optional<std::size_t> opened = opening(writer, state);
                               if (!opened) return Offered{};
                               const PeerLacks lacks = what_peer_lacks(writer, reader, config, state.blocks);
                               const std::size_t carried = lacks.extends ? *opened : 0;
                               // A peer that lacks nothing more, or a found block
                               // on its tip, answers nothing after our version.
                               if (lacks.from + carried >= state.blocks.size())
                                 return Offered{true, lacks.from > 0 ? Closing::AtVersionAnswer : Closing::AtPong};
                               // Told the tip, it fetches what it lacks on its own sessions.
                               if (lacks.extends && far_behind(config, state.blocks.size() - carried - lacks.from))
                                 return Offered{true, Closing::AtPong};
                               return Offered{send_chain_pages(writer, config, state.blocks, lacks.from)};
                             });
}

// The transaction senders: version from the chain as the file holds it now,
// then the transaction; `need_version` drops the peer when version fails.
Result<std::size_t> send_transaction_to_candidates(const NodeConfig& config, const Transaction& tx,
                                                   std::string_view leave_out, bool need_version) {
  if (!config.p2p.enabled) return std::size_t{0};
  // One read-only copy serves every candidate.
  const std::shared_ptr<const ChainState> state = DAX_TRY(load_chain_state_shared(config));
  return relay_to_candidates(
      config, normalize_peer_addr(leave_out), kTransactionWriteLimit,
      [&](LineWriter& writer, LineReader&) -> Result<Offered> {
        // A version cut short breaks the writer: the transaction is not sent after it.
        const bool versioned = send_version(writer, config, state->blocks).ok();
        if (need_version && !versioned) return Offered{};
        // A transaction draws no word from the peer.
        return Offered{send_wire_message(writer, WireMessage(wire::Tx{tx})).ok(), Closing::AtVersionAnswer};
      });
}

}  // namespace

Result<std::size_t> relay_chain_to_peers(const NodeConfig& config, std::string_view leave_out) {
  return relay_chain_pages(config, leave_out, kChainRelayWriteLimit,
                           [](LineWriter& writer, const ChainState& state) -> std::optional<std::size_t> {
                             if (!send_inv_for_tip(writer, shared_chain_tip(state.blocks)).ok()) return std::nullopt;
                             return 0;
                           });
}

Result<std::size_t> relay_found_block(const NodeConfig& config, const Block& block) {
  return relay_chain_pages(config, {}, kFoundBlockWriteLimit,
                           [&](LineWriter& writer, const ChainState& state) -> std::optional<std::size_t> {
                             if (!send_wire_message(writer, WireMessage(wire::Block{block})).ok()) return std::nullopt;
                             // The block is the tip unless "chain.json" moved on meanwhile.
                             const bool tip = !state.blocks.empty() && block_header_hash(state.blocks.back().header) ==
                                                                           block_header_hash(block.header);
                             return tip ? 1 : 0;
                           });
}

Result<std::size_t> relay_transaction_to_peers(const NodeConfig& config, const Transaction& tx,
                                               std::optional<std::string_view> leave_out) {
  return send_transaction_to_candidates(config, tx, leave_out.value_or(std::string_view{}), true);
}

Result<std::uint64_t> broadcast_transaction(const NodeConfig& config, const Transaction& tx) {
  const std::size_t reached = DAX_TRY(send_transaction_to_candidates(config, tx, {}, false));
  return static_cast<std::uint64_t>(reached);
}

}  // namespace dax::p2p
