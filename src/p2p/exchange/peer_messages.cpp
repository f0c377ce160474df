#include "p2p/exchange/peer_messages.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "p2p/wire/peer_identity.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/wire/peer_text.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/exchange/own_version.hpp"
#include "p2p/wire/version_messages.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"

namespace dax::p2p {
namespace {

constexpr std::uint32_t kMaxHeight = 0xFFFFFFFFu;

}  // namespace

PeerHandling session_handling(bool outbound) {
  return PeerHandling{.faults = PeerHandling::Faults::ScoreAndReject,
                      .direction = outbound ? "outbound" : "inbound",
                      .version_first = true,
                      .announce_tip = true,
                      .learn_listen_addr = true,
                      .answer_peer_requests = true,
                      .relay_transactions = true,
                      .refresh_registry = true,
                      .print_rejects = true};
}

// A one-shot program passes nothing on but changed chains: a running node on
// the same data directory finds its transactions and addresses in the files.
PeerHandling one_shot_handling() { return PeerHandling{}; }

PeerMessageHandler::PeerMessageHandler(const NodeConfig& config, const std::string& addr, const PeerHandling& handling,
                                       ChainAccess& chain, PeerAddresses& addresses, Send send, PeerEvents events)
    : config_(config),
      addr_(addr),
      handling_(handling),
      chain_(chain),
      addresses_(addresses),
      send_(std::move(send)),
      events_(std::move(events)),
      pages_(config, is_regtest_bootnode(config, addr)) {}

Status PeerMessageHandler::open() {
  const ChainTip own = DAX_TRY(chain_.tip());
  wire::Version version = DAX_TRY(build_version_message_for_tip(config_, own));
  DAX_TRY_STATUS(send(WireMessage(std::move(version))));
  DAX_TRY_STATUS(send(wire::GetAddr{}));
  DAX_TRY_STATUS(send(wire::GetPeerList{}));
  return send(wire::GetMempool{});
}

Status PeerMessageHandler::handle(WireMessage message) {
  refresh_due_ = true;
  const std::string_view tag = wire_message_tag(message);
  const HandledCounts before = counts_;
  Status handled = refused_ ? handle_refused(message) : std::visit([this](auto& m) { return on(m); }, message);
  const bool news = counts_.chains_adopted != before.chains_adopted ||
                    counts_.blocks_connected != before.blocks_connected || counts_.txs_accepted != before.txs_accepted;
  if (news && events_.gave_news) events_.gave_news();
  if (!handled.ok()) return failed(tag, std::move(handled).error());
  if (handling_.refresh_registry && refresh_due_) refresh_registry();
  return success();
}

Status PeerMessageHandler::refresh() {
  const ChainTip own = DAX_TRY(chain_.tip());
  wire::Version version = DAX_TRY(build_version_message_for_tip(config_, own));
  DAX_TRY_STATUS(send(WireMessage(std::move(version))));
  DAX_TRY_STATUS(send(build_inv_message_for_tip(own)));
  DAX_TRY_STATUS(send(wire::GetPeerList{}));
  return send(wire::GetMempool{});
}

Status PeerMessageHandler::save_kept_pages() {
  pages_kept_ = false;
  return chain_.save_owed();
}

Status PeerMessageHandler::finish() {
  if (!pages_.pending() && !pages_kept_) return success();
  ChainPageAssembler::Outcome outcome;
  Status kept = success();
  if (pages_.pending()) {
    kept = chain_.change([&](ChainState& own) -> Result<bool> {
      outcome = DAX_TRY(pages_.finish(own));
      return outcome.changed();
    });
  }
  if (kept.ok() && pages_kept_) kept = save_kept_pages();
  if (!kept.ok()) {
    if (handling_.faults == PeerHandling::Faults::EndExchange) return kept;
    // The conversation is over: nothing to answer, only the node's own
    // failure is worth a line.
    if (kept.error().is_own_fault()) report_own_failure("chain", kept.error());
    return success();
  }
  count(outcome);
  if (outcome.relay) relay_chain();
  return success();
}

Status PeerMessageHandler::failed(std::string_view tag, Error failure) {
  if (handling_.faults == PeerHandling::Faults::EndExchange) return failure;
  // A line of ours may be cut short: nothing can follow it, and the peer,
  // who had no part in it, is not scored.
  if (write_failure_) return *write_failure_;
  // A message that took more memory than there was ends its session.
  if (failure.message() == kOutOfMemory) return failure;
  // The node's own failure (a save, a full disk) is no fault of the peer's.
  if (failure.is_own_fault()) {
    report_own_failure(tag, failure);
    return success();
  }
  return score(failure);
}

Status PeerMessageHandler::score(const Error& failure) {
  if (score_ < std::numeric_limits<std::uint32_t>::max()) ++score_;
  DAX_TRY_STATUS(send(wire::Reject{failure.message()}));
  if (score_ >= config_.p2p.max_peer_errors) return Error(kScoreExceeded);
  return success();
}

// A reply built from the chain as it is, sent once the access has let go of it.
template <typename Build>
Status PeerMessageHandler::reply_from_chain(const Build& build) {
  std::invoke_result_t<const Build&, const ChainState&> reply;
  DAX_TRY_STATUS(chain_.read([&](const ChainState& own) {
    reply = build(own);
    return success();
  }));
  return send(WireMessage(std::move(reply)));
}

Status PeerMessageHandler::send(const WireMessage& message) {
  if (write_failure_) return *write_failure_;
  Status sent = send_(message);
  if (!sent.ok()) write_failure_ = sent.error();
  return sent;
}

void PeerMessageHandler::report_own_failure(std::string_view tag, const Error& failure) const {
  fmt::print(stderr, "p2p {} {} could not handle {}: {}\n", handling_.direction, printable_peer_text(addr_), tag,
             printable_peer_text(failure.chain()));
}

void PeerMessageHandler::refresh_registry() const {
  if (trim_unicode(peer_.node_id).empty()) return;
  (void)record_observed_peer(config_.node.data_dir, addr_, peer_.node_id, peer_.listen_addr, peer_.height,
                             peer_.tip_hash, peer_.user_agent, peer_.role, peer_.miner_address);
}

void PeerMessageHandler::count(const ChainPageAssembler::Outcome& outcome) {
  if (outcome.adopted) counts_.chains_adopted = add_saturating(counts_.chains_adopted, 1);
  counts_.blocks_connected = add_saturating(counts_.blocks_connected, outcome.connected);
}

// A failed relay costs the conversation nothing.
void PeerMessageHandler::relay_chain() const { (void)relay_chain_to_peers(config_, addr_); }

Status PeerMessageHandler::ask_chain_from(std::uint32_t from) {
  const ChainTip own = DAX_TRY(chain_.tip());
  pages_.note_request(from, static_cast<std::size_t>(own.height) + 1);
  return send(wire::GetChain{from});
}

// One walk at a time, as headers replies are told apart by nothing: a new one
// replaces a walk under way.
Status PeerMessageHandler::find_fork(std::uint32_t top) {
  search_.emplace(top, config_.p2p.max_blocks_per_message);
  return send(wire::GetHeaders{search_->ask_from()});
}

Status PeerMessageHandler::on_announced_tip(std::uint32_t height, const std::string& tip_hash) {
  counts_.best_peer_height = std::max(counts_.best_peer_height, height);
  const ChainTip own = DAX_TRY(chain_.tip());
  // A version and the inv after it tell the same tip: one answer serves both
  // while neither tip moved.
  std::pair<std::string, std::string> tips{tip_hash, own.hash};
  if (acted_on_tips_ == tips) return success();
  acted_on_tips_ = std::move(tips);
  if (height > own.height) return ask_chain_from(own.height == kMaxHeight ? own.height : own.height + 1);
  if (height == own.height && tip_hash == own.hash) return success();
  bool ours = false;
  bool empty = false;
  DAX_TRY_STATUS(chain_.read([&](const ChainState& state) {
    empty = state.blocks.empty();
    ours = height < state.blocks.size() && tip_hash == block_hash_hex(block_header_hash(state.blocks[height].header));
    return success();
  }));
  if (ours) return success();
  if (empty) return ask_chain_from(0);
  return find_fork(height);
}

// After a version that failed the checks nothing is done for the peer:
// pings are still answered, everything else gets reject.
Status PeerMessageHandler::handle_refused(const WireMessage& message) {
  refresh_due_ = false;
  if (const auto* ping = std::get_if<wire::Ping>(&message)) return send(wire::Pong{ping->nonce});
  if (std::holds_alternative<wire::Pong>(message)) return success();
  if (const auto* reject = std::get_if<wire::Reject>(&message)) return on(*reject);
  return Error(*refused_);
}

Status PeerMessageHandler::on(const wire::Version& v) {
  refresh_due_ = false;
  Status checked = check_peer_version(config_, v);
  if (!checked.ok()) {
    refused_ = checked.error().message();
    return checked;
  }
  if (!version_passed_ && events_.version_passed) events_.version_passed();
  version_passed_ = true;
  peer_ = PeerState{v.height, v.tip_hash, v.user_agent, v.node_id, v.listen_addr, v.role, v.miner_address};
  DAX_TRY_STATUS(record_observed_peer(config_.node.data_dir, addr_, v.node_id, v.listen_addr, v.height, v.tip_hash,
                                      v.user_agent, v.role, v.miner_address));
  if (handling_.learn_listen_addr && !trim_unicode(v.listen_addr).empty())
    DAX_TRY_STATUS(addresses_.learn(std::span(&v.listen_addr, 1)));
  DAX_TRY_STATUS(on_announced_tip(v.height, v.tip_hash));
  if (!handling_.announce_tip) return success();
  const ChainTip own = DAX_TRY(chain_.tip());
  return send(build_inv_message_for_tip(own));
}

Status PeerMessageHandler::on(const wire::Inv& m) {
  peer_.height = m.height;
  peer_.tip_hash = m.tip_hash;
  return on_announced_tip(m.height, m.tip_hash);
}

Status PeerMessageHandler::on(const wire::GetHeaders& m) {
  return reply_from_chain([&](const ChainState& own) {
    return build_headers_message(config_.p2p.max_blocks_per_message, own.blocks, m.from_height);
  });
}

Status PeerMessageHandler::on(const wire::Headers& m) {
  if (search_) {
    ForkSearch::Next next = ForkSearch::Next::Nothing;
    DAX_TRY_STATUS(chain_.read([&](const ChainState& own) {
      next = search_->on_headers(own.blocks, m.headers);
      return success();
    }));
    switch (next) {
      case ForkSearch::Next::Ask: return send(wire::GetHeaders{search_->ask_from()});
      case ForkSearch::Next::Found: {
        const std::uint32_t fork = search_->fork_height();
        search_.reset();
        return ask_chain_from(fork);
      }
      case ForkSearch::Next::Nothing: search_.reset(); return success();
    }
  }
  const ChainTip own = DAX_TRY(chain_.tip());
  if (!m.headers.empty() && m.headers.back().height > own.height) return ask_chain_from(own.height);
  return success();
}

Status PeerMessageHandler::on(const wire::GetChain& m) {
  return reply_from_chain([&](const ChainState& own) {
    return build_chain_message(config_.p2p.max_blocks_per_message, own.blocks, m.from_height);
  });
}

Status PeerMessageHandler::on(wire::Chain& m) {
  DAX_TRY_STATUS(pages_.check_page_size(m.blocks.size()));
  // The peer writes the next page while this one is taken in.
  if (const auto ahead = pages_.ask_ahead(m.start_height, m.blocks.size())) {
    Status asked = send(wire::GetChain{*ahead});
    if (!asked.ok()) {
      pages_.forget_ahead();
      return asked;
    }
  }
  ChainPageAssembler::Outcome outcome;
  const ChainAccess::Editor take_page = [&](ChainState& own) -> Result<bool> {
    outcome = DAX_TRY(pages_.on_page(own, m.start_height, std::move(m.blocks)));
    return outcome.changed();
  };
  // A full page is followed by the next one: its save may wait for more.
  if (pages_.is_full(m.blocks.size())) {
    const std::size_t told = version_passed_ ? static_cast<std::size_t>(peer_.height) + 1 : 0;
    const std::size_t reach = static_cast<std::size_t>(m.start_height) + m.blocks.size();
    // A full page that reaches the told tip is followed by the peer's next
    // answer, which ends the run or brings what the tip moved on by: the
    // save waits for it rather than writing the file twice.
    const bool reaches_told = told != 0 && m.start_height < told && told <= reach;
    chain_.note_peer_blocks(reaches_told ? reach + 1 : told);
    DAX_TRY_STATUS(chain_.change_catching_up(take_page));
    pages_kept_ = pages_kept_ || outcome.changed();
  } else {
    DAX_TRY_STATUS(chain_.change(take_page));
    // Only a change is saved, and with it what was kept back: the empty
    // answer past the peer's tip changes nothing and leaves that owed.
    if (outcome.changed()) pages_kept_ = false;
  }
  count(outcome);
  // The walk ahead saves what this one kept back.
  if (outcome.overtaken) pages_kept_ = false;
  if (outcome.ignored || outcome.broke_off) refresh_due_ = false;
  // The peer has nothing more to give: what was kept back is saved before
  // anything is asked or relayed.
  if (pages_kept_ && !outcome.request_from && !pages_.awaiting_pages()) DAX_TRY_STATUS(save_kept_pages());
  if (outcome.request_from) DAX_TRY_STATUS(send(wire::GetChain{*outcome.request_from}));
  // A peer that answers late is not yet one gone silent.
  if (pages_kept_ && pages_.awaiting_pages()) chain_.expect_page();
  if (outcome.fork_below) DAX_TRY_STATUS(find_fork(*outcome.fork_below));
  if (outcome.relay) relay_chain();
  return success();
}

Status PeerMessageHandler::on(wire::Block& m) {
  bool linked = false;
  const ChainAccess::Editor connect_at_tip = [&](ChainState& own) -> Result<bool> {
    if (!(m.block.header.prev_block_hash == tip_hash(own))) return false;
    DAX_TRY_STATUS(connect_block(own, std::move(m.block), config_));
    linked = true;
    return true;
  };
  DAX_TRY_STATUS(chain_.change(connect_at_tip));
  if (!linked) {
    // The block stands on a branch or above a gap: where the peer's chain
    // leaves the own one lies at or below the own tip.
    const ChainTip own = DAX_TRY(chain_.tip());
    return find_fork(own.height);
  }
  counts_.blocks_connected = add_saturating(counts_.blocks_connected, 1);
  relay_chain();
  return success();
}

Status PeerMessageHandler::on(const wire::Tx& m) {
  bool accepted = false;
  DAX_TRY_STATUS(chain_.change([&](ChainState& own) -> Result<bool> {
    accepted = accept_to_mempool(own, m.tx, config_).ok();
    return accepted;
  }));
  if (!accepted) return success();
  counts_.txs_accepted = add_saturating(counts_.txs_accepted, 1);
  if (handling_.relay_transactions) (void)relay_transaction_to_peers(config_, m.tx, addr_);
  return success();
}

Status PeerMessageHandler::on(const wire::GetMempool&) {
  std::vector<Transaction> txs = DAX_TRY(chain_.mempool());
  return send(wire::Mempool{std::move(txs)});
}

Status PeerMessageHandler::on(const wire::Mempool& m) {
  const std::size_t offered = std::min(m.txs.size(), config_.mempool.max_transactions);
  // An empty pool, the answer to most idle refreshes, takes nothing in.
  if (offered == 0) return chain_.change_nothing();
  std::vector<const Transaction*> accepted;
  DAX_TRY_STATUS(chain_.change([&](ChainState& own) -> Result<bool> {
    for (std::size_t i = 0; i < offered; ++i)
      if (accept_to_mempool(own, m.txs[i], config_).ok()) accepted.push_back(&m.txs[i]);
    return !accepted.empty();
  }));
  counts_.txs_accepted = add_saturating(counts_.txs_accepted, accepted.size());
  if (!handling_.relay_transactions) return success();
  for (const Transaction* tx : accepted) (void)relay_transaction_to_peers(config_, *tx, addr_);
  return success();
}

Status PeerMessageHandler::on(const wire::GetAddr&) {
  if (!handling_.answer_peer_requests) return success();
  wire::Addr reply;
  reply.addrs = DAX_TRY(addresses_.known(kMaxAddrSent));
  return send(WireMessage(std::move(reply)));
}

Status PeerMessageHandler::on(const wire::Addr& m) {
  if (handling_.version_first && !version_passed_) return success();
  const std::size_t taken = std::min(m.addrs.size(), kMaxAddrsTaken);
  return addresses_.learn(std::span(m.addrs.data(), taken));
}

Status PeerMessageHandler::on(const wire::GetPeerList&) {
  if (!handling_.answer_peer_requests) return success();
  std::vector<P2PObservedPeer> registry = DAX_TRY(load_peer_registry(config_.node.data_dir));
  const std::size_t line_limit = std::min(config_.p2p.max_message_bytes, kMaxPeerListLineBytes);
  return send(peer_list_within(std::move(registry), line_limit));
}

Status PeerMessageHandler::on(const wire::PeerList& m) {
  if (handling_.version_first && !version_passed_) return success();
  return merge_peer_list(config_.node.data_dir, m.peers);
}

Status PeerMessageHandler::on(const wire::Ping& m) { return send(wire::Pong{m.nonce}); }

Status PeerMessageHandler::on(const wire::Pong&) { return success(); }

Status PeerMessageHandler::on(const wire::Reject& m) {
  if (handling_.print_rejects)
    fmt::print(stderr, "peer {} reject: {}\n", printable_peer_text(addr_), printable_peer_text(m.reason));
  return success();
}

WireListLimits handled_list_limits(const NodeConfig& config) {
  // One block or transaction more than a page or a block may hold is enough
  // for it to be refused as too long.
  auto one_past = [](std::size_t n) { return n == std::numeric_limits<std::size_t>::max() ? n : n + 1; };
  return WireListLimits{.last_headers = std::max<std::size_t>(config.p2p.max_blocks_per_message, 1),
                        .addrs = kMaxAddrsTaken,
                        .peers = kMaxMergedPeers,
                        .txs = config.mempool.max_transactions,
                        .blocks = one_past(config.p2p.max_blocks_per_message),
                        .block_txs = one_past(config.consensus.max_block_transactions)};
}

bool is_regtest_bootnode(const NodeConfig& config, std::string_view addr) {
  if (config.network.name.find("regtest") == std::string::npos) return false;
  const std::string normal = normalize_peer_addr(addr);
  return std::any_of(config.p2p.bootnodes.begin(), config.p2p.bootnodes.end(),
                     [&](const std::string& entry) { return normalize_peer_addr(entry) == normal; });
}

}  // namespace dax::p2p
