/*
 * Runs one peer connection from its opening messages to its close. serve_peer_connection sets the
 * time-outs, reserves the address among the active ones and drives a Session, which reads one
 * message at a time and dispatches it to the overload of on for its type. Sessions share the
 * chain, the known addresses and the active set through NodeShared; a handler works on the chain
 * under its lock and sends or relays after releasing it. A handler's error is logged when it is
 * the node's own and otherwise adds to the peer's score. start_outbound_peer hands the same path
 * to spawn, under a limit on sessions.
 */
#include "p2p/session.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "consensus/chain_store.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "p2p/chain_pages.hpp"
#include "p2p/framing.hpp"
#include "p2p/node_chain_file.hpp"
#include "p2p/peer_book.hpp"
#include "p2p/peer_identity.hpp"
#include "p2p/peer_registry.hpp"
#include "p2p/peer_text.hpp"
#include "p2p/relay.hpp"
#include "p2p/version_messages.hpp"
#include "util/text.hpp"

namespace dax::p2p {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A get_addr is answered with at most this many addresses.
constexpr std::size_t kMaxAddrSent = 64;

// What the session knows of its peer; private to the session's thread.
struct PeerSessionState {
  std::uint32_t height = 0;
  std::string tip_hash;
  std::string user_agent;
  // Empty until a version passes the checks, which keeps refresh_registry from recording the peer
  // before that.
  std::string node_id;
  std::string listen_addr;
  std::string role;
  std::string miner_address;
  // Counts the failures laid to the peer and does not go down during the session.
  std::uint32_t score = 0;
};

// The peer's chain is worth asking for: higher, or as high with another tip.
bool peer_is_ahead(std::uint32_t height, const std::string& tip, const ChainTip& own) {
  // With an own tip of "aa" at height 10, a peer at 10 with "bb" counts as ahead and one at 9 does
  // not. The answer only decides whether to ask; the blocks are judged when they arrive.
  return height > own.height || (height == own.height && tip != own.hash);
}

// Meant for one call of run. open creates reader_, which read_loop dereferences unchecked, so open
// must have succeeded first.
class Session {
 public:
  Session(const platform::Socket& connection, const std::string& addr, bool outbound, const NodeConfig& config,
          NodeShared& shared, const VersionPassed& version_passed)
      : conn_(connection),
        addr_(addr),
        outbound_(outbound),
        config_(config),
        shared_(shared),
        version_passed_hook_(version_passed),
        pages_(config, is_regtest_bootnode(config, addr)) {}

  // finish_pages runs whether the loop ended cleanly or with an error, as pages gathered so far
  // may still be of use. It is skipped when open fails, since no page has been read by then. Its
  // own failures do not change the returned status.
  Status run() {
    DAX_TRY_STATUS(open());
    Status ended = read_loop();
    finish_pages();
    return ended;
  }

 private:
  Status send(WireMessage message) { return send_wire_message(conn_, message); }

  // Called here only while the chain lock is not held; code that holds the lock reads the tip from
  // the state itself, as the Block handler does.
  ChainTip own_tip() { return shared_.chain.tip(); }

  // Both requests start at height 0. Later pages are asked for one at a time by the Chain handler,
  // from the height its outcome names.
  Status ask_for_chain() {
    DAX_TRY_STATUS(send(wire::GetHeaders{0}));
    return send(wire::GetChain{0});
  }

  // The version goes first, so the peer can check this node before it sees the requests. Only the
  // side that dialled asks for the chain at once; the other side waits until a version or inv
  // shows that the peer is ahead.
  Status open() {
    DAX_TRY_STATUS(send_version_for_tip(conn_, config_, own_tip()));
    DAX_TRY_STATUS(send(wire::GetAddr{}));
    DAX_TRY_STATUS(send(wire::GetPeerList{}));
    DAX_TRY_STATUS(send(wire::GetMempool{}));
    if (outbound_) DAX_TRY_STATUS(ask_for_chain());
    // The reader gets a clone to own, because conn_ is only a reference to the caller's socket and
    // goes on being used for sending.
    platform::Socket reading = DAX_TRY(conn_.try_clone());
    reader_.emplace(std::move(reading));
    last_refresh_ = SteadyClock::now();
    return success();
  }

  Status idle_refresh() {
    const ChainTip own = own_tip();
    DAX_TRY_STATUS(send_version_for_tip(conn_, config_, own));
    DAX_TRY_STATUS(send_inv_for_tip(conn_, own));
    DAX_TRY_STATUS(send(wire::GetPeerList{}));
    DAX_TRY_STATUS(send(wire::GetMempool{}));
    last_refresh_ = SteadyClock::now();
    return success();
  }

  Status read_loop() {
    for (;;) {
      auto message = read_wire_message(*reader_, config_.p2p.max_message_bytes, handled_list_limits(config_));
      if (!message.ok()) {
        Error e = std::move(message).error();
        // A read time-out only wakes the loop. The refresh is considered here alone, so it goes to
        // a quiet peer: with a read limit of 10 s and refresh_after of 25 s, the time-out at 30 s
        // sends it. A failed refresh ends the session.
        if (is_time_out(e)) {
          if (SteadyClock::now() - last_refresh_ >= shared_.timings.refresh_after) DAX_TRY_STATUS(idle_refresh());
          continue;
        }
        // A peer that closes the connection ends the session without error. Other read errors end
        // it at once and are not scored.
        if (e.kind() == ErrorKind::EndOfStream) return success();
        return e;
      }
      // Set anew for each message. A handler clears it when it has written the record itself or
      // when the message should not count as a fresh sighting.
      refresh_registry_ = true;
      // Read before the message is moved into handle, because the failure report below still needs
      // it.
      const std::string_view tag = wire_message_tag(message.value());
      Status handled = handle(std::move(message).value());
      if (!handled.ok()) {
        // The node's own failure (a save, a full disk) is no fault of the peer's.
        if (handled.error().is_own_fault()) {
          report_own_failure(tag, handled.error());
        } else {
          DAX_TRY_STATUS(score(handled.error()));
        }
        // Skips the registry refresh, so a message that failed does not renew the peer's last-seen
        // time.
        continue;
      }
      if (refresh_registry_) refresh_registry();
    }
  }

  void report_own_failure(std::string_view tag, const Error& failure) const {
    fmt::print(stderr, "p2p {} {} could not handle {}: {}\n", outbound_ ? "outbound" : "inbound",
               printable_peer_text(addr_), tag, printable_peer_text(failure.chain()));
  }

  Status score(const Error& failure) {
    // Stops at the largest value, since wrapping to 0 would clear the peer's record.
    if (peer_.score < 0xFFFFFFFFu) ++peer_.score;
    (void)send(wire::Reject{failure.message()});
    // The reject has been sent by now, so the peer hears of its last failure too. With
    // max_peer_errors at 3 the third failure ends the session; with 0 the first one does.
    if (peer_.score >= config_.p2p.max_peer_errors) return Error(kScoreExceeded);
    return success();
  }

  void refresh_registry() {
    if (trim_unicode(peer_.node_id).empty()) return;
    (void)record_observed_peer(config_.node.data_dir, addr_, peer_.node_id, peer_.listen_addr, peer_.height,
                               peer_.tip_hash, peer_.user_agent, peer_.role, peer_.miner_address);
  }

  // A gathered fork is offered and an owed relay made when the peer's pages
  // end with the session.
  void finish_pages() {
    // Nothing is left to do unless the assembler still holds pages that the peer did not complete.
    if (!pages_.pending()) return;
    ChainPageAssembler::Outcome outcome;
    {
      std::lock_guard<std::mutex> guard(shared_.chain.lock);
      auto finished = pages_.finish(shared_.chain.state);
      if (!finished.ok()) return;
      outcome = finished.value();
      if (outcome.changed()) {
        Status saved = save_chain();
        if (!saved.ok()) {
          report_own_failure("chain", saved.error());
          // Leaving here skips both relays, so a chain that could not be saved is not offered to
          // others.
          return;
        }
      }
    }
    relay_taken_in();
    if (outcome.relay) (void)relay_chain_to_peers(config_, addr_);
  }

  // Saves the shared state, under the chain lock, after taking in what other
  // processes saved to "chain.json" meanwhile.
  Status save_chain() {
    // The transactions are only queued here because the caller holds the chain lock; it must call
    // relay_taken_in after releasing it. When the save fails, nothing is queued.
    std::vector<Transaction> taken = DAX_TRY(save_node_chain(config_, shared_.chain.state));
    taken_in_.insert(taken_in_.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    return success();
  }

  // Transactions a save took in from the file came from no peer: they go to
  // every peer, once the chain lock is released.
  void relay_taken_in() {
    std::vector<Transaction> taken;
    // Emptying the member before sending keeps a later call from relaying the same transactions
    // again. No addr_ is passed below, unlike in the relays of what this peer sent.
    taken.swap(taken_in_);
    for (const Transaction& tx : taken) (void)relay_transaction_to_peers(config_, tx);
  }

  Status handle(WireMessage message) {
    if (refused_) return handle_refused(message);
    // The overload is chosen by the message's type, so a new wire message does not compile until
    // it has one. The reference is not const because the Chain and Block handlers move the blocks
    // out.
    return std::visit([this](auto& m) { return on(m); }, message);
  }

  // After a version that failed the checks nothing is done for the peer:
  // pings are still answered, everything else gets reject.
  Status handle_refused(const WireMessage& message) {
    refresh_registry_ = false;
    if (const auto* ping = std::get_if<wire::Ping>(&message)) return send(wire::Pong{ping->nonce});
    if (std::holds_alternative<wire::Pong>(message)) return success();
    if (const auto* reject = std::get_if<wire::Reject>(&message)) return on(*reject);
    // The stored reason comes back as an error for each further request, so a refused peer runs up
    // its score to the limit. A second version ends here too and cannot lift the refusal.
    return Error(*refused_);
  }

  Status on(const wire::Version& v) {
    refresh_registry_ = false;
    auto checked = check_peer_version(config_, v);
    if (!checked.ok()) {
      // From the next message on, handle sends everything to handle_refused. This message itself
      // is scored through the returned error.
      refused_ = checked.error().message();
      return checked;
    }
    // A peer may send its version again, as idle_refresh does here, but the hook runs once in a
    // session.
    if (!version_passed_ && version_passed_hook_) version_passed_hook_();
    version_passed_ = true;
    peer_.height = v.height;
    peer_.tip_hash = v.tip_hash;
    peer_.user_agent = v.user_agent;
    peer_.node_id = v.node_id;
    peer_.listen_addr = v.listen_addr;
    peer_.role = v.role;
    peer_.miner_address = v.miner_address;
    // Done here with the result passed on, so a failed save is reported; the read loop's refresh,
    // which drops its result, was switched off above.
    DAX_TRY_STATUS(record_observed_peer(config_.node.data_dir, addr_, v.node_id, v.listen_addr, v.height,
                                        v.tip_hash, v.user_agent, v.role, v.miner_address));
    if (!trim_unicode(v.listen_addr).empty()) DAX_TRY_STATUS(remember_peer(config_, shared_.known, v.listen_addr));
    if (peer_is_ahead(v.height, v.tip_hash, own_tip())) DAX_TRY_STATUS(ask_for_chain());
    // The peer gets this node's tip in return and can tell in its turn whether to ask for the
    // chain.
    return send(build_inv_message_for_tip(own_tip()));
  }

  Status on(const wire::Inv& m) {
    // Only the session's copy changes here; the refresh after this message carries the new height
    // and tip to the registry.
    peer_.height = m.height;
    peer_.tip_hash = m.tip_hash;
    if (peer_is_ahead(m.height, m.tip_hash, own_tip())) return ask_for_chain();
    return success();
  }

  Status on(const wire::GetHeaders& m) {
    wire::Headers reply;
    {
      // The reply is built as a copy under the lock and sent after it, so a slow peer cannot hold
      // up the chain for the length of a write.
      std::lock_guard<std::mutex> guard(shared_.chain.lock);
      reply = build_headers_message(config_.p2p.max_blocks_per_message, shared_.chain.state.blocks, m.from_height);
    }
    return send(std::move(reply));
  }

  Status on(const wire::Headers& m) {
    // Only the last header is looked at, which is why handled_list_limits asks for one. Its height
    // is a hint and nothing is taken from it: the blocks are fetched and checked as pages.
    if (!m.headers.empty() && m.headers.back().height > own_tip().height) return send(wire::GetChain{0});
    return success();
  }

  Status on(const wire::GetChain& m) {
    wire::Chain reply;
    reply.start_height = m.from_height;
    {
      std::lock_guard<std::mutex> guard(shared_.chain.lock);
      const std::vector<Block>& blocks = shared_.chain.state.blocks;
      // A height past the end is answered with an empty page and not an error. With 120 blocks and
      // 50 to a message, a request from 100 gets 100 to 119 and one from 120 gets none. The
      // addition is done in std::size_t, so a height near the 32-bit limit does not wrap.
      if (m.from_height < blocks.size()) {
        const std::size_t end = std::min<std::size_t>(
            static_cast<std::size_t>(m.from_height) + config_.p2p.max_blocks_per_message, blocks.size());
        reply.blocks.assign(blocks.begin() + m.from_height, blocks.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
    return send(std::move(reply));
  }

  Status on(wire::Chain& m) {
    // Done before the chain lock is taken, so a page of the wrong size costs the other sessions no
    // waiting.
    DAX_TRY_STATUS(pages_.check_page_size(m.blocks.size()));
    ChainPageAssembler::Outcome outcome;
    {
      std::lock_guard<std::mutex> guard(shared_.chain.lock);
      outcome = DAX_TRY(pages_.on_page(shared_.chain.state, m.start_height, std::move(m.blocks)));
      // An error returned from inside this block releases the lock through the guard and skips the
      // requests and relays below.
      if (outcome.changed()) DAX_TRY_STATUS(save_chain());
    }
    relay_taken_in();
    // A page that was ignored or broke off does not count as a fresh sighting of the peer.
    if (outcome.ignored || outcome.broke_off) refresh_registry_ = false;
    if (outcome.request_from) DAX_TRY_STATUS(send(wire::GetChain{*outcome.request_from}));
    if (outcome.relay) (void)relay_chain_to_peers(config_, addr_);
    return success();
  }

  Status on(wire::Block& m) {
    bool linked = false;
    {
      std::lock_guard<std::mutex> guard(shared_.chain.lock);
      ChainState& state = shared_.chain.state;
      // Only a block that extends the current tip is connected. Any other leads to a request for
      // the chain and no error, so a peer on another branch is not scored for it.
      if (m.block.header.prev_block_hash == tip_hash(state)) {
        DAX_TRY_STATUS(connect_block(state, std::move(m.block), config_));
        DAX_TRY_STATUS(save_chain());
        linked = true;
      }
    }
    relay_taken_in();
    if (!linked) return send(wire::GetChain{0});
    (void)relay_chain_to_peers(config_, addr_);
    return success();
  }

  Status on(const wire::Tx& m) {
    bool accepted = false;
    {
      std::lock_guard<std::mutex> guard(shared_.chain.lock);
      // A refused transaction is no error and does not touch the score, since honest peers may
      // send one that is already known here.
      accepted = accept_to_mempool(shared_.chain.state, m.tx, config_).ok();
      if (accepted) DAX_TRY_STATUS(save_chain());
    }
    relay_taken_in();
    if (accepted) (void)relay_transaction_to_peers(config_, m.tx, addr_);
    return success();
  }

  Status on(const wire::GetMempool&) {
    wire::Mempool reply;
    {
      std::lock_guard<std::mutex> guard(shared_.chain.lock);
      reply.txs = shared_.chain.state.mempool;
    }
    return send(std::move(reply));
  }

  Status on(const wire::Mempool& m) {
    // The pointers refer into m.txs, which stays unchanged until the handler returns. One save
    // then covers the whole batch, and a failed save leaves the loop of relays unreached.
    std::vector<const Transaction*> accepted;
    {
      std::lock_guard<std::mutex> guard(shared_.chain.lock);
      const std::size_t n = std::min(m.txs.size(), config_.mempool.max_transactions);
      for (std::size_t i = 0; i < n; ++i)
        if (accept_to_mempool(shared_.chain.state, m.txs[i], config_).ok()) accepted.push_back(&m.txs[i]);
      if (!accepted.empty()) DAX_TRY_STATUS(save_chain());
    }
    relay_taken_in();
    for (const Transaction* tx : accepted) (void)relay_transaction_to_peers(config_, *tx, addr_);
    return success();
  }

  Status on(const wire::GetAddr&) {
    wire::Addr reply;
    {
      std::lock_guard<std::mutex> guard(shared_.known.lock);
      for (const std::string& a : shared_.known.addrs) {
        if (reply.addrs.size() >= kMaxAddrSent) break;
        reply.addrs.push_back(a);
      }
    }
    return send(std::move(reply));
  }

  Status on(const wire::Addr& m) {
    // Addresses are taken only from a peer that has shown it is on this network.
    if (!version_passed_) return success();
    const std::size_t n = std::min(m.addrs.size(), kMaxAddrsTaken);
    // The addresses are taken one by one: a failed save stops the rest, while those before it stay
    // remembered.
    for (std::size_t i = 0; i < n; ++i) DAX_TRY_STATUS(remember_peer(config_, shared_.known, m.addrs[i]));
    return success();
  }

  Status on(const wire::GetPeerList&) {
    std::vector<P2PObservedPeer> registry = DAX_TRY(load_peer_registry(config_.node.data_dir));
    // The answer is one line and must fit both limits, so the smaller one counts.
    const std::size_t line_limit = std::min(config_.p2p.max_message_bytes, kMaxPeerListLineBytes);
    return send(peer_list_within(std::move(registry), line_limit));
  }

  Status on(const wire::PeerList& m) {
    if (!version_passed_) return success();
    return merge_peer_list(config_.node.data_dir, m.peers);
  }

  Status on(const wire::Ping& m) { return send(wire::Pong{m.nonce}); }

  Status on(const wire::Pong&) { return success(); }

  // Only logged, for refused peers as well. Answering a reject with another would let two nodes
  // send them back and forth.
  Status on(const wire::Reject& m) {
    fmt::print(stderr, "peer {} reject: {}\n", printable_peer_text(addr_), printable_peer_text(m.reason));
    return success();
  }

  // The references among these members are not owned: the socket, address, configuration, shared
  // state and hook must outlive the session.
  const platform::Socket& conn_;
  const std::string& addr_;
  const bool outbound_;
  const NodeConfig& config_;
  NodeShared& shared_;
  const VersionPassed& version_passed_hook_;
  ChainPageAssembler pages_;
  std::optional<LineReader> reader_;
  PeerSessionState peer_;
  SteadyClock::time_point last_refresh_{};
  // Stays true once set. If a later version fails, refused_ takes precedence in handle.
  bool version_passed_ = false;
  // The reason a version of this peer was refused.
  std::optional<std::string> refused_;
  bool refresh_registry_ = true;
  std::vector<Transaction> taken_in_;
};

}  // namespace

WireListLimits handled_list_limits(const NodeConfig& config) {
  // One block or transaction more than a page or a block may hold is enough
  // for it to be refused as too long.
  auto one_past = [](std::size_t n) { return n == std::numeric_limits<std::size_t>::max() ? n : n + 1; };
  // one_past turns 500 into 501 and leaves the largest value alone, where adding one would give 0.
  // The lists without it are cut to their limit by their handlers and not refused for their
  // length.
  return WireListLimits{.last_headers = 1,
                        .addrs = kMaxAddrsTaken,
                        .peers = kMaxMergedPeers,
                        .txs = config.mempool.max_transactions,
                        .blocks = one_past(config.p2p.max_blocks_per_message),
                        .block_txs = one_past(config.consensus.max_block_transactions)};
}

bool is_regtest_bootnode(const NodeConfig& config, std::string_view addr) {
  // The name need only contain the word, so "regtest-2" matches too. Both sides of the comparison
  // below are normalised, so two spellings of one address agree.
  if (config.network.name.find("regtest") == std::string::npos) return false;
  const std::string normal = normalize_peer_addr(addr);
  return std::any_of(config.p2p.bootnodes.begin(), config.p2p.bootnodes.end(),
                     [&](const std::string& entry) { return normalize_peer_addr(entry) == normal; });
}

// Blocks until the session ends. The socket needs its read time-out set beforehand, because the
// idle refresh hangs on it.
Status run_peer_session(const platform::Socket& connection, const std::string& session_addr, bool outbound,
                        const NodeConfig& config, NodeShared& shared, const VersionPassed& version_passed) {
  Session session(connection, session_addr, outbound, config, shared, version_passed);
  return session.run();
}

Status serve_peer_connection(platform::Socket connection, std::string_view addr, bool outbound,
                             const NodeConfig& config, NodeShared& shared, const VersionPassed& version_passed) {
  // The time-outs come before the address is reserved, so a failure here leaves nothing to undo.
  DAX_TRY_STATUS(connection.set_read_timeout(shared.timings.io_limit));
  DAX_TRY_STATUS(connection.set_write_timeout(shared.timings.io_limit));
  const std::string session_addr = normalize_peer_addr(addr);
  {
    std::lock_guard<std::mutex> guard(shared.active.lock);
    // A second connection for an address in session is dropped without an error. The return must
    // come before the cleanup below, which would erase the entry of the session still running.
    if (!shared.active.addrs.insert(session_addr).second) return success();
  }
  Status result;
  if (shared.track_connection(connection)) {
    result = run_peer_session(connection, session_addr, outbound, config, shared, version_passed);
    // Untracked before the close below, so the shared state does not go on listing a closed
    // connection.
    shared.untrack_connection(connection);
  }
  {
    std::lock_guard<std::mutex> guard(shared.active.lock);
    // Reached however the session ended; an entry left behind would turn away later connections
    // for this address.
    shared.active.addrs.erase(session_addr);
  }
  connection.close();
  return result;
}

std::string session_end_line(std::string_view direction, std::string_view addr, const Error& error) {
  return fmt::format("p2p {} {} ended: {}", direction, printable_peer_text(addr), printable_peer_text(error.chain()));
}

// Takes the configuration by value and a shared pointer to the state, because the session keeps
// references to both and the starter may return long before it ends.
void run_outbound_peer(platform::Socket connection, std::string addr, NodeConfig config,
                       std::shared_ptr<NodeShared> shared) {
  Status ended = serve_peer_connection(std::move(connection), addr, true, config, *shared);
  if (!ended.ok() && !is_benign_disconnect(ended.error()))
    fmt::print(stderr, "{}\n", session_end_line("outbound", addr, ended.error()));
}

bool start_outbound_peer(platform::Socket connection, std::string addr, const NodeConfig& config,
                         const std::shared_ptr<NodeShared>& shared) {
  // The slot is taken first and checked afterwards, so two callers cannot both get the last one:
  // with a limit of 8 and 7 in use, one sees 7 and goes on, the other sees 8 and gives its slot
  // back.
  if (shared->outbound_sessions.fetch_add(1) >= kMaxOutboundSessions) {
    shared->outbound_sessions.fetch_sub(1);
    return false;
  }
  const bool started = shared->spawn(
      [connection = std::move(connection), addr = std::move(addr), config, shared]() mutable {
        run_outbound_peer(std::move(connection), std::move(addr), std::move(config), shared);
        shared->outbound_sessions.fetch_sub(1);
      });
  // A session that started gives its slot back at the end of the lambda, one that did not start
  // gives it back here, so the count drops once either way.
  if (!started) shared->outbound_sessions.fetch_sub(1);
  return started;
}

}  // namespace dax::p2p
