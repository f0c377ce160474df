// The handling of a peer's messages, shared by the node's sessions and the
// one-shot synchronisation: requests are answered from the chain, received
// chains, blocks and transactions go through block connection, chain
// adoption and mempool admission and are saved, addresses and peer lists are
// taken in. What differs between the two uses is said by `PeerHandling`;
// where the chain and the addresses live, by the accesses it is given.
//
// Not thread-safe: one handler per connection, on that connection's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/node_config.hpp"
#include "p2p/exchange/chain_access.hpp"
#include "p2p/exchange/chain_pages.hpp"
#include "p2p/wire/chain_tip.hpp"
#include "p2p/exchange/fork_search.hpp"
#include "p2p/peers/peer_addresses.hpp"
#include "p2p/wire/wire_message.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr const char* kScoreExceeded = "peer exceeded invalid-message score";

// A get_addr is answered with at most this many addresses.
inline constexpr std::size_t kMaxAddrSent = 64;

// What the handler tells its owner of the peer, each on the handler's thread.
struct PeerEvents {
  // The peer's version has first passed its checks.
  std::function<void()> version_passed;
  // A message of the peer's gave us a chain, a block or a transaction we
  // lacked.
  std::function<void()> gave_news;
};

struct PeerHandling {
  enum class Faults : std::uint8_t {
    // A message that failed by the peer's fault is answered with reject and
    // raises the peer's score until `p2p.max_peer_errors` ends the
    // conversation; a failure of the node's own is printed on standard error
    // as "p2p {direction} {addr} could not handle {message type}: {error
    // chain}" and reading goes on. A send that fails ends the conversation
    // with its error and costs the peer nothing: its line may be cut short.
    ScoreAndReject,
    // Any failure ends the conversation with that error.
    EndExchange,
  };
  Faults faults = Faults::EndExchange;
  // "inbound" or "outbound", for the lines of ScoreAndReject.
  std::string_view direction;
  // Addresses and peer lists are taken only from a peer whose version passed.
  bool version_first = false;
  // The peer's version is answered with inv for the own tip.
  bool announce_tip = false;
  // The listen address of the peer's version is learned.
  bool learn_listen_addr = false;
  // get_addr and get_peer_list are answered.
  bool answer_peer_requests = false;
  // Transactions admitted to the pool are passed on to other peers (chains
  // that changed always are).
  bool relay_transactions = false;
  // After each message handled that shows the peer is alive, its record in
  // the peer registry is refreshed.
  bool refresh_registry = false;
  // A reject from the peer is printed on standard error.
  bool print_rejects = false;
};

// A node's session, dialled by this node (outbound) or by the peer.
PeerHandling session_handling(bool outbound);
// A one-shot synchronisation's exchange with one peer.
PeerHandling one_shot_handling();

// What the handled messages achieved, counting only what was saved.
struct HandledCounts {
  // The largest height the peer announced (version or inv).
  std::uint32_t best_peer_height = 0;
  std::uint64_t chains_adopted = 0;
  std::uint64_t blocks_connected = 0;
  std::uint64_t txs_accepted = 0;
};

// What the chain requests ask for once a peer has told its tip (version or
// inv), and again for a block or a page that does not fit: nothing for the
// own tip or a block of the own chain below it; get_chain from the own height
// plus one for a higher tip; otherwise the fork point is found from the
// peer's headers (fork_search.hpp), walked down from the lower tip, and the
// chain is asked for from there. Chain adoption judges the branch, so a
// shorter chain with more work is fetched and one with less is not taken.

class PeerMessageHandler {
 public:
  using Send = std::function<Status(const WireMessage&)>;

  // Everything given must outlive the handler; `addr` is the peer's address
  // as the registry and the relays know it.
  PeerMessageHandler(const NodeConfig& config, const std::string& addr, const PeerHandling& handling,
                     ChainAccess& chain, PeerAddresses& addresses, Send send, PeerEvents events = {});

  // version, get_addr, get_peer_list, get_mempool: the chain is asked for
  // once the peer has told its tip.
  Status open();
  // One received message; a failure ends the conversation.
  Status handle(WireMessage message);
  // The node announces itself again to a peer that has been quiet: version
  // and inv for the own tip, get_peer_list, get_mempool. A failed send ends
  // the conversation.
  Status refresh();
  // The peer's pages have ended with the conversation: a gathered fork is
  // offered, pages kept back are saved, a relay still owed is made.
  Status finish();

  [[nodiscard]] const HandledCounts& counts() const { return counts_; }

 private:
  struct PeerState {
    std::uint32_t height = 0;
    std::string tip_hash;
    std::string user_agent;
    std::string node_id;
    std::string listen_addr;
    std::string role;
    std::string miner_address;
  };

  // Every message goes out here: once a send has failed nothing more is
  // sent, and the conversation ends at the message being handled.
  Status send(const WireMessage& message);
  template <typename Build>
  Status reply_from_chain(const Build& build);
  Status failed(std::string_view tag, Error failure);
  Status score(const Error& failure);
  void report_own_failure(std::string_view tag, const Error& failure) const;
  void refresh_registry() const;
  void count(const ChainPageAssembler::Outcome& outcome);
  void relay_chain() const;
  Status save_kept_pages();
  Status ask_chain_from(std::uint32_t from);
  Status find_fork(std::uint32_t top);
  Status on_announced_tip(std::uint32_t height, const std::string& tip_hash);
  Status handle_refused(const WireMessage& message);

  Status on(const wire::Version& v);
  Status on(const wire::Inv& m);
  Status on(const wire::GetHeaders& m);
  Status on(const wire::Headers& m);
  Status on(const wire::GetChain& m);
  Status on(wire::Chain& m);
  Status on(wire::Block& m);
  Status on(const wire::Tx& m);
  Status on(const wire::GetMempool&);
  Status on(const wire::Mempool& m);
  Status on(const wire::GetAddr&);
  Status on(const wire::Addr& m);
  Status on(const wire::GetPeerList&);
  Status on(const wire::PeerList& m);
  Status on(const wire::Ping& m);
  Status on(const wire::Pong&);
  Status on(const wire::Reject& m);

  const NodeConfig& config_;
  const std::string& addr_;
  const PeerHandling handling_;
  ChainAccess& chain_;
  PeerAddresses& addresses_;
  const Send send_;
  const PeerEvents events_;
  ChainPageAssembler pages_;
  // The walk down the peer's headers under way.
  std::optional<ForkSearch> search_;
  // The peer's tip and the own one when the peer's tip was last acted on.
  std::optional<std::pair<std::string, std::string>> acted_on_tips_;
  PeerState peer_;
  HandledCounts counts_;
  std::uint32_t score_ = 0;
  // The failure of the first send that failed.
  std::optional<Error> write_failure_;
  bool version_passed_ = false;
  // The reason a version of this peer was refused: from then on only rejects.
  std::optional<std::string> refused_;
  // The message being handled keeps the registry record fresh.
  bool refresh_due_ = true;
  // This peer's pages changed the chain while more were coming: their save
  // may still be owed.
  bool pages_kept_ = false;
};

// What the handling of messages uses of received lists: the last
// p2p.max_blocks_per_message headers (a reply's page), the first
// kMaxAddrsTaken addresses, kMaxMergedPeers peer-list entries and
// mempool.max_transactions transactions, and one more block than
// p2p.max_blocks_per_message and one more transaction per block than
// consensus.max_block_transactions (so that a longer list is still refused).
// Readers of peer messages keep no more.
WireListLimits handled_list_limits(const NodeConfig& config);

// True on a network whose name contains "regtest" when `addr` is one of the
// configured bootnodes (both in normal form): such a peer wins a tie in chain
// adoption.
bool is_regtest_bootnode(const NodeConfig& config, std::string_view addr);

}  // namespace dax::p2p
