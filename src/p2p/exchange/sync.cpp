#include "p2p/exchange/sync.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "chain/serialize.hpp"
#include "p2p/exchange/chain_access.hpp"
#include "p2p/exchange/peer_answers.hpp"
#include "p2p/exchange/peer_messages.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/peers/peer_addresses.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/wire/framing.hpp"
#include "store/chain_store.hpp"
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

// The conversation with one candidate over one connection: the opening, then
// the peer's messages until the peer has answered everything, the window
// closes, a read times out or fails, or a write fails. The chain is asked for from what the
// peer's version tells of its tip: what differs, never the whole chain. Every round of messages that the peer
// answers (the opening, a request for a page, a page served) ends with a
// ping, and the pong of the latest one, after every answer, ends the
// exchange. Messages are handled as one-shot programs do (peer_messages.hpp,
// `one_shot_handling`) on "chain.json" and the peer book.
class PeerExchange {
 public:
  PeerExchange(platform::Socket connection, const std::string& addr, const NodeConfig& config,
               const SyncTimings& timings, SyncReport& report)
      : conn_(std::move(connection)),
        writer_(conn_),
        config_(config),
        timings_(timings),
        report_(report),
        chain_(config),
        addresses_(config),
        handler_(config, addr, one_shot_handling(), chain_, addresses_,
                 [this](const WireMessage& message) { return send(message); }) {}

  Status run() {
    DAX_TRY_STATUS(conn_.set_read_timeout(timings_.io_limit));
    DAX_TRY_STATUS(conn_.set_write_timeout(timings_.io_limit));
    LineReader reader(DAX_TRY(conn_.try_clone()));
    Status talked = converse(reader);
    if (!talked.ok()) {
      if (!is_lost_connection(talked.error())) {
        // The pages taken in before the failure are valid: they are kept.
        (void)chain_.save_owed();
        return talked;
      }
      add_to(report_.peer_errors, 1);
    }
    DAX_TRY_STATUS(handler_.finish());
    add_counts(handler_.counts());
    return success();
  }

 private:
  // A peer that closes, resets or stops reading the connection (a full node
  // drops a newcomer it has no slot for) is a skipped candidate: only the
  // peer's data or our own files end the synchronisation.
  static bool is_lost_connection(const Error& e) {
    if (e.is_own_fault()) return false;
    switch (e.kind()) {
      case ErrorKind::ConnectionLost:
      case ErrorKind::EndOfStream:
      case ErrorKind::TimedOut:
      case ErrorKind::WouldBlock:
      case ErrorKind::Io: return true;
      default: return false;
    }
  }

  Status converse(LineReader& reader) {
    DAX_TRY_STATUS(handler_.open());
    add_to(report_.peers_contacted, 1);
    DAX_TRY_STATUS(end_round());
    return read_window(reader);
  }

  Status send(const WireMessage& message) {
    DAX_TRY_STATUS(send_wire_message(writer_, message));
    answers_.sent(message);
    return success();
  }

  // Asks the peer to tell when it has handled this round. A ping that cannot
  // be sent ends the exchange like any failed write: its line may be cut.
  Status end_round() {
    if (auto ping = answers_.round_ping()) DAX_TRY_STATUS(send(*ping));
    return success();
  }

  // A read that times out ends the exchange quietly; any other failed read is
  // counted, and only a line that is no JSON at all lets reading go on. The
  // window runs from the latest page that brought blocks: a peer still
  // sending its chain is not cut off half way. It counts the time waited for
  // the peer, not the time taken here to handle what came (a save of a long
  // chain may take longer than the whole window).
  Status read_window(LineReader& reader) {
    SteadyClock::time_point deadline = SteadyClock::now() + timings_.window;
    while (SteadyClock::now() < deadline) {
      auto message = read_wire_message(reader, config_.p2p.max_message_bytes, handled_list_limits(config_));
      if (message.ok()) {
        const SteadyClock::time_point handling_began = SteadyClock::now();
        if (brings_blocks(message.value())) deadline = handling_began + timings_.window;
        answers_.received(message.value());
        const std::optional<ChainTip> told = told_tip(message.value());
        DAX_TRY_STATUS(handler_.handle(std::move(message).value()));
        deadline += SteadyClock::now() - handling_began;
        if (timings_.tip_only && told && DAX_TRY(is_own_tip(*told))) return success();
        DAX_TRY_STATUS(end_round());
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

  // The tip a version or inv tells.
  static std::optional<ChainTip> told_tip(const WireMessage& message) {
    if (const auto* version = std::get_if<wire::Version>(&message))
      return ChainTip{version->height, version->tip_hash, {}};
    if (const auto* inv = std::get_if<wire::Inv>(&message)) return ChainTip{inv->height, inv->tip_hash, {}};
    return std::nullopt;
  }

  Result<bool> is_own_tip(const ChainTip& told) {
    const ChainTip own = DAX_TRY(chain_.tip());
    return told.height == own.height && told.hash == own.hash;
  }

  static bool brings_blocks(const WireMessage& message) {
    const auto* page = std::get_if<wire::Chain>(&message);
    return page != nullptr && !page->blocks.empty();
  }

  void add_counts(const HandledCounts& counts) {
    report_.best_peer_height = std::max(report_.best_peer_height, counts.best_peer_height);
    add_to(report_.chains_adopted, counts.chains_adopted);
    add_to(report_.blocks_connected, counts.blocks_connected);
    add_to(report_.txs_accepted, counts.txs_accepted);
  }

  platform::Socket conn_;
  LineWriter writer_;
  const NodeConfig& config_;
  const SyncTimings& timings_;
  SyncReport& report_;
  StoredChainAccess chain_;
  PeerBookAddresses addresses_;
  PeerAnswers answers_;
  PeerMessageHandler handler_;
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
  // No peer can be reached: there is nothing to wait for.
  if (!config.p2p.enabled) return finish_sync_report(config, SyncReport{});
  std::string previous_tip = stored_tip_text(config);
  bool previous_quiet = false;
  SyncReport totals;
  for (unsigned pass = 0; pass < std::max(passes, 1u) && !stop_asked(timings); ++pass) {
    // The tip before a pass is the one the previous pass ended with: a file
    // changed during the pause shows as a tip that moved over the pass.
    // After a quiet pass the peers' lists are fresh: the next pass only
    // watches the tip.
    SyncTimings pass_timings = timings;
    pass_timings.tip_only = timings.tip_only || previous_quiet;
    const SyncReport round = DAX_TRY(sync_round(config, pass_timings));
    add_pass(totals, round);
    const bool quiet = round.tip_hash == previous_tip && round.chains_adopted == 0 && round.blocks_connected == 0;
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
  const std::size_t tries = std::min(std::max<std::size_t>(config.p2p.max_outbound_peers, 1), candidates.size());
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
