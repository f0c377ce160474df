// Fuzz entry for the handling of a peer's messages after they are read: one
// whole conversation of PeerMessageHandler over the small chain. The first
// byte picks the use (an inbound or outbound session, or a one-shot
// synchronisation); each following line is one wire message, read as a
// session reads it (a line that does not read is dropped, as the session
// would refuse it before any handling). Whatever the messages, the chain
// still replays from genesis, the pool holds only what admission takes, and
// each answer is a well-formed message of the chain as it stands.
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/mempool.hpp"
#include "p2p/exchange/peer_messages.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_book.hpp"
#include "small_chain.hpp"
#include "targets.hpp"
#include "util/clock.hpp"

namespace dax::fuzz {
namespace {

// The chain in memory, changed in place as the node's shared chain is (an
// editor that fails leaves what it changed).
class MemoryChain final : public p2p::ChainAccess {
 public:
  ChainState state;

  Result<p2p::ChainTip> tip() override { return p2p::chain_tip_of(state.blocks); }
  Status read(const Reader& reader) override { return reader(state); }
  Status change(const Editor& editor) override {
    auto changed = editor(state);
    if (!changed.ok()) return std::move(changed).error();
    return success();
  }
  Status change_catching_up(const Editor& editor) override { return change(editor); }
  Status save_owed() override { return success(); }
};

// The node's known addresses in memory, taken in as the node takes them in.
class MemoryAddresses final : public p2p::PeerAddresses {
 public:
  explicit MemoryAddresses(const NodeConfig& config) : own_(config, route()) {}

  Status learn(std::span<const std::string> addrs) override {
    for (const std::string& addr : addrs) (void)p2p::add_learned_peer(own_, book_, addr);
    require(book_.size() <= p2p::kMaxKnownPeers);
    return success();
  }
  Result<std::vector<std::string>> known(std::size_t limit) override {
    std::vector<std::string> out;
    for (const std::string& addr : book_) {
      if (out.size() >= limit) break;
      out.push_back(addr);
    }
    return out;
  }

 private:
  // No route is looked up: nothing leaves this machine.
  static const p2p::RouteProbe& route() {
    static const p2p::RouteProbe probe{
        [](const platform::SocketAddress&) { return std::optional<platform::Ipv4Addr>(); }, "127.0.0.1:9"};
    return probe;
  }

  p2p::OwnAddrs own_;
  p2p::PeerAddrSet book_;
};

// An answer reads back as itself, fits a line and shows the chain as it is.
void check_answer(const p2p::WireMessage& message, const ChainState& state, const NodeConfig& config) {
  const std::string line = p2p::write_wire_message_json(message);
  require(line.size() <= config.p2p.max_message_bytes);
  Result<p2p::WireMessage> back = p2p::read_wire_message_json(line);
  require(back.ok() && back.value() == message);
  if (const auto* chain = std::get_if<p2p::wire::Chain>(&message)) {
    // A page asked from past the tip comes back empty, at the height asked.
    if (chain->blocks.empty()) return;
    require(chain->start_height + chain->blocks.size() <= state.blocks.size());
    for (std::size_t i = 0; i < chain->blocks.size(); ++i)
      require(chain->blocks[i] == state.blocks[chain->start_height + i]);
  } else if (const auto* headers = std::get_if<p2p::wire::Headers>(&message)) {
    for (const p2p::IndexedHeader& h : headers->headers) {
      require(h.height < state.blocks.size() && h.header == state.blocks[h.height].header);
      require(h.hash == block_hash_hex(block_header_hash(h.header)));
    }
  }
}

// Each pooled transaction is one admission takes, in pool order, onto the
// chain's outputs.
void check_pool(const ChainState& state, const NodeConfig& config) {
  ChainState bare;
  bare.network = state.network;
  bare.blocks = state.blocks;
  bare.utxos = state.utxos;
  for (const Transaction& tx : state.mempool) require(accept_to_mempool(bare, tx, config).ok());
}

p2p::PeerHandling handling_of(std::uint8_t selector) {
  switch (selector % 3) {
    case 0: return p2p::session_handling(false);
    case 1: return p2p::session_handling(true);
    default: return p2p::one_shot_handling();
  }
}

}  // namespace

void peer_messages(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const SmallChain& small = small_chain();
  const NodeConfig& config = small.config;
  static const std::string addr = "127.0.0.1:40001";
  MemoryChain chain;
  chain.state = small.state;
  MemoryAddresses addresses(config);
  const p2p::WireListLimits limits = p2p::handled_list_limits(config);
  p2p::PeerMessageHandler handler(config, addr, handling_of(data[0]), chain, addresses, [&](const p2p::WireMessage& m) {
    check_answer(m, chain.state, config);
    return success();
  });

  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool open = handler.open().ok();
  while (open && !rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    Result<p2p::WireMessage> message = p2p::read_wire_message_json(line, limits);
    if (!message.ok()) continue;
    open = handler.handle(std::move(message).value()).ok();
    require(!chain.state.blocks.empty() && chain.state.blocks.front() == small.state.blocks.front());
  }
  (void)handler.finish();

  // The clock the handling judged the blocks' times by.
  require(verify_chain_replay(chain.state, config, system_clock()).ok());
  check_pool(chain.state, config);
}

}  // namespace dax::fuzz
