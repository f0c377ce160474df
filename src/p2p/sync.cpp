#include "p2p/sync.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/chain_store.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "p2p/chain_pages.hpp"
#include "p2p/framing.hpp"
#include "p2p/peer_answers.hpp"
#include "p2p/peer_book.hpp"
#include "p2p/peer_identity.hpp"
#include "p2p/peer_registry.hpp"
#include "p2p/relay.hpp"
#include "p2p/session.hpp"
#include "p2p/version_messages.hpp"
#include "util/integer.hpp"

namespace dax::p2p {
namespace {

using SteadyClock = std::chrono::steady_clock;

void add_to(std::uint64_t& total, std::uint64_t n) { total = add_saturating(total, n); }

std::string tip_text(const ChainState& state) { return block_hash_hex(tip_hash(state)); }

// The tip text of "chain.json"; empty when it cannot be loaded.
std::string stored_tip_text(const NodeConfig& config) {
  auto loaded = load_chain_state_shared(config);
  return loaded.ok() ? tip_text(*loaded.value()) : std::string();
}

// The peer's chain is worth asking for: higher, or as high with another tip.
bool peer_is_ahead(std::uint32_t height, const std::string& tip, const ChainState& own) {
  const std::uint32_t own_height = tip_height(own);
  return height > own_height || (height == own_height && tip != tip_text(own));
}

// The blocks from `from` on, at most `limit` of them; none past the tip.
wire::Chain chain_page(const std::vector<Block>& blocks, std::uint32_t from, std::size_t limit) {
  wire::Chain page;
  page.start_height = from;
  if (from < blocks.size()) {
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(from) + limit, blocks.size());
    page.blocks.assign(blocks.begin() + from, blocks.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return page;
}

// The conversation with one candidate over one connection: the opening, then
// the peer's messages until the peer has answered everything, the window
// closes, a read times out or fails. Every round of messages that the peer
// answers (the opening, a request for a page, a page served) ends with a
// ping, and the pong of the latest one, after every answer, ends the
// exchange. Every message that needs the chain loads "chain.json" afresh,
// and every change is saved before the next message is read.
class PeerExchange {
 public:
  PeerExchange(platform::Socket connection, const std::string& addr, const NodeConfig& config,
               const SyncTimings& timings, SyncReport& report)
      : conn_(std::move(connection)),
        addr_(addr),
        config_(config),
        timings_(timings),
        report_(report),
        pages_(config, is_regtest_bootnode(config, addr)) {}

  Status run() {
    DAX_TRY_STATUS(conn_.set_read_timeout(timings_.io_limit));
    DAX_TRY_STATUS(conn_.set_write_timeout(timings_.io_limit));
    LineReader reader(DAX_TRY(conn_.try_clone()));
    DAX_TRY_STATUS(open());
    add_to(report_.peers_contacted, 1);
    end_round();
    DAX_TRY_STATUS(read_window(reader));
    return finish_pages();
  }

 private:
  Status send(WireMessage message) {
    DAX_TRY_STATUS(send_wire_message(conn_, message));
    answers_.sent(message);
    return success();
  }

  // Asks the peer to tell when it has handled this round. A ping that cannot
  // be sent leaves the exchange to its time limits.
  void end_round() {
    if (auto ping = answers_.round_ping()) (void)send(*ping);
  }

  // The stored chain for a reply that only reads it: shared, never copied.
  Result<std::shared_ptr<const ChainState>> stored_chain() const { return load_chain_state_shared(config_); }

  Status open() {
    const std::shared_ptr<const ChainState> stored = DAX_TRY(stored_chain());
    const ChainState& own = *stored;
    DAX_TRY_STATUS(send_version(conn_, config_, own.blocks));
    DAX_TRY_STATUS(send(wire::GetAddr{}));
    DAX_TRY_STATUS(send(wire::GetPeerList{}));
    DAX_TRY_STATUS(send(wire::GetMempool{}));
    DAX_TRY_STATUS(send(wire::GetHeaders{0}));
    return send(wire::GetChain{0});
  }

  // A read that times out ends the exchange quietly; any other failed read is
  // counted, and only a line that is no JSON at all lets reading go on.
  Status read_window(LineReader& reader) {
    const SteadyClock::time_point deadline = SteadyClock::now() + timings_.window;
    while (SteadyClock::now() < deadline) {
      auto message = read_wire_message(reader, config_.p2p.max_message_bytes, handled_list_limits(config_));
      if (message.ok()) {
        answers_.received(message.value());
        DAX_TRY_STATUS(handle(std::move(message).value()));
        end_round();
        if (answers_.answered()) return success();
        continue;
      }
      const Error& e = message.error();
      if (is_time_out(e)) return success();
      add_to(report_.peer_errors, 1);
      if (e.kind() != ErrorKind::NotJson) return success();
    }
    return success();
  }

  // The peer's pages have ended with the exchange: a fork gathered from full
  // pages is offered now, and a relay still owed is made.
  Status finish_pages() {
    if (!pages_.pending()) return success();
    ChainPageAssembler::Outcome outcome;
    {
      const StorageHold hold = DAX_TRY(hold_storage());
      ChainState own = DAX_TRY(load_chain_state(hold, config_));
      outcome = DAX_TRY(pages_.finish(own));
      DAX_TRY_STATUS(keep(hold, own, outcome));
    }
    if (outcome.relay) relay_chain();
    return success();
  }

  // Every change of "chain.json" loads and saves under one hold, so that
  // nothing another command or a node saves meanwhile is written away; the
  // hold ends before anything is sent.
  Result<StorageHold> hold_storage() const { return StorageHold::acquire(config_.node.data_dir); }

  // Saves what the outcome changed; the counters count only what was saved.
  Status keep(const StorageHold& hold, const ChainState& own, const ChainPageAssembler::Outcome& outcome) {
    if (!outcome.changed()) return success();
    DAX_TRY_STATUS(save_chain_state(hold, config_, own));
    if (outcome.adopted) add_to(report_.chains_adopted, 1);
    add_to(report_.blocks_connected, outcome.connected);
    return success();
  }

  // A failed relay costs this synchronisation nothing.
  void relay_chain() { (void)relay_chain_to_peers(config_, addr_); }

  Status handle(WireMessage message) {
    return std::visit([this](auto& m) { return on(m); }, message);
  }

  Status on_announced_tip(std::uint32_t height, const std::string& tip) {
    report_.best_peer_height = std::max(report_.best_peer_height, height);
    const std::shared_ptr<const ChainState> stored = DAX_TRY(stored_chain());
    const ChainState& own = *stored;
    if (peer_is_ahead(height, tip, own)) return send(wire::GetChain{0});
    return success();
  }

  Status on(const wire::Version& v) {
    DAX_TRY_STATUS(check_peer_version(config_, v));
    DAX_TRY_STATUS(record_observed_peer(config_.node.data_dir, addr_, v.node_id, v.listen_addr, v.height,
                                        v.tip_hash, v.user_agent, v.role, v.miner_address));
    return on_announced_tip(v.height, v.tip_hash);
  }

  Status on(const wire::Inv& m) { return on_announced_tip(m.height, m.tip_hash); }

  Status on(const wire::GetHeaders& m) {
    const std::shared_ptr<const ChainState> stored = DAX_TRY(stored_chain());
    const ChainState& own = *stored;
    return send(build_headers_message(config_.p2p.max_blocks_per_message, own.blocks, m.from_height));
  }

  Status on(const wire::Headers& m) {
    const std::shared_ptr<const ChainState> stored = DAX_TRY(stored_chain());
    const ChainState& own = *stored;
    if (!m.headers.empty() && m.headers.back().height > tip_height(own)) return send(wire::GetChain{0});
    return success();
  }

  Status on(const wire::GetChain& m) {
    const std::shared_ptr<const ChainState> stored = DAX_TRY(stored_chain());
    const ChainState& own = *stored;
    return send(chain_page(own.blocks, m.from_height, config_.p2p.max_blocks_per_message));
  }

  Status on(wire::Chain& m) {
    DAX_TRY_STATUS(pages_.check_page_size(m.blocks.size()));
    ChainPageAssembler::Outcome outcome;
    {
      const StorageHold hold = DAX_TRY(hold_storage());
      ChainState own = DAX_TRY(load_chain_state(hold, config_));
      outcome = DAX_TRY(pages_.on_page(own, m.start_height, std::move(m.blocks)));
      DAX_TRY_STATUS(keep(hold, own, outcome));
    }
    if (outcome.request_from) DAX_TRY_STATUS(send(wire::GetChain{*outcome.request_from}));
    if (outcome.relay) relay_chain();
    return success();
  }

  Status on(wire::Block& m) {
    bool linked = false;
    {
      const StorageHold hold = DAX_TRY(hold_storage());
      ChainState own = DAX_TRY(load_chain_state(hold, config_));
      if (m.block.header.prev_block_hash == tip_hash(own)) {
        DAX_TRY_STATUS(connect_block(own, std::move(m.block), config_));
        DAX_TRY_STATUS(save_chain_state(hold, config_, own));
        linked = true;
      }
    }
    if (!linked) return send(wire::GetChain{0});
    add_to(report_.blocks_connected, 1);
    relay_chain();
    return success();
  }

  // Transactions are only admitted here, never relayed: a running node on the
  // same data directory finds them in "chain.json".
  Status on(const wire::Tx& m) {
    const StorageHold hold = DAX_TRY(hold_storage());
    ChainState own = DAX_TRY(load_chain_state(hold, config_));
    if (!accept_to_mempool(own, m.tx, config_).ok()) return success();
    DAX_TRY_STATUS(save_chain_state(hold, config_, own));
    add_to(report_.txs_accepted, 1);
    return success();
  }

  Status on(const wire::GetMempool&) {
    const std::shared_ptr<const ChainState> stored = DAX_TRY(stored_chain());
    const ChainState& own = *stored;
    return send(wire::Mempool{own.mempool});
  }

  Status on(const wire::Mempool& m) {
    const StorageHold hold = DAX_TRY(hold_storage());
    ChainState own = DAX_TRY(load_chain_state(hold, config_));
    const std::size_t offered = std::min(m.txs.size(), config_.mempool.max_transactions);
    std::uint64_t accepted = 0;
    for (std::size_t i = 0; i < offered; ++i)
      if (accept_to_mempool(own, m.txs[i], config_).ok()) ++accepted;
    if (accepted == 0) return success();
    DAX_TRY_STATUS(save_chain_state(hold, config_, own));
    add_to(report_.txs_accepted, accepted);
    return success();
  }

  Status on(const wire::Addr& m) {
    PeerAddrSet book = DAX_TRY(load_peer_book(config_));
    const std::size_t taken = std::min(m.addrs.size(), kMaxAddrsTaken);
    for (std::size_t i = 0; i < taken; ++i) (void)add_learned_peer(config_, book, m.addrs[i]);
    return save_peer_book(config_, book);
  }

  Status on(const wire::PeerList& m) { return merge_peer_list(config_.node.data_dir, m.peers); }

  Status on(const wire::Ping& m) { return send(wire::Pong{m.nonce}); }

  Status on(const wire::GetAddr&) { return success(); }
  Status on(const wire::GetPeerList&) { return success(); }
  Status on(const wire::Pong&) { return success(); }
  Status on(const wire::Reject&) { return success(); }

  platform::Socket conn_;
  const std::string& addr_;
  const NodeConfig& config_;
  const SyncTimings& timings_;
  SyncReport& report_;
  ChainPageAssembler pages_;
  PeerAnswers answers_;
};

bool stop_asked(const SyncTimings& timings) { return timings.stop && timings.stop->stop_requested(); }

void add_pass(SyncReport& totals, const SyncReport& pass) {
  add_to(totals.peers_contacted, pass.peers_contacted);
  add_to(totals.peer_errors, pass.peer_errors);
  add_to(totals.chains_adopted, pass.chains_adopted);
  add_to(totals.blocks_connected, pass.blocks_connected);
  add_to(totals.txs_accepted, pass.txs_accepted);
  totals.best_peer_height = std::max(totals.best_peer_height, pass.best_peer_height);
}

}  // namespace

Result<SyncReport> sync_with_peers(const NodeConfig& config, unsigned passes, std::uint32_t pause_ms) {
  return sync_with_peers(config, passes, pause_ms, SyncTimings{});
}

Result<SyncReport> sync_with_peers(const NodeConfig& config, unsigned passes, std::uint32_t pause_ms,
                                   const SyncTimings& timings) {
  std::string previous_tip = stored_tip_text(config);
  bool previous_quiet = false;
  SyncReport totals;
  for (unsigned pass = 0; pass < std::max(passes, 1u) && !stop_asked(timings); ++pass) {
    const std::string tip_before = stored_tip_text(config);
    const SyncReport round = DAX_TRY(sync_round(config, timings));
    add_pass(totals, round);
    const bool quiet = round.tip_hash == tip_before && round.tip_hash == previous_tip && round.chains_adopted == 0 &&
                       round.blocks_connected == 0;
    if ((quiet && previous_quiet) || stop_asked(timings)) break;
    previous_quiet = quiet;
    timings.sleep(std::chrono::milliseconds(pause_ms));
    previous_tip = round.tip_hash;
  }
  return finish_sync_report(config, std::move(totals));
}

Result<SyncReport> sync_round(const NodeConfig& config) { return sync_round(config, SyncTimings{}); }

Result<SyncReport> sync_round(const NodeConfig& config, const SyncTimings& timings) {
  if (!config.p2p.enabled) return finish_sync_report(config, SyncReport{});
  const std::vector<std::string> candidates = DAX_TRY(candidate_peers(config));
  const std::size_t tries =
      std::min(std::max<std::size_t>(config.p2p.max_outbound_peers, 1), candidates.size());
  SyncReport report;
  for (std::size_t k = 0; k < tries; ++k) {
    const std::string& addr = candidates[k];
    if (is_self_addr(config, addr)) continue;
    if (stop_asked(timings)) break;
    auto connected = connect_peer(addr, timings.connect_limit);
    if (!connected.ok()) continue;
    ExchangeStop::Watch watch;
    if (timings.stop) watch = timings.stop->watch(connected.value());
    if (stop_asked(timings)) break;
    PeerExchange exchange(std::move(connected).value(), addr, config, timings, report);
    DAX_TRY_STATUS(exchange.run());
  }
  return finish_sync_report(config, std::move(report));
}

Result<SyncReport> finish_sync_report(const NodeConfig& config, SyncReport report) {
  const std::shared_ptr<const ChainState> state = DAX_TRY(load_chain_state_shared(config));
  report.height = tip_height(*state);
  report.tip_hash = tip_text(*state);
  return report;
}

}  // namespace dax::p2p
