/*
 * Builds a snapshot of the network as this node can see it, from live probes, the stored peer
 * registry and the miners paid in recent blocks. Bootstrap peers are first asked for their lists,
 * which are merged into the registry on disk; then a limited number of candidates are probed over
 * short connections. Registry entries and miners either fill in a row already there or add one of
 * their own. Ordering comes before the removal of duplicates, so the best row of each peer
 * survives. Most failures on the way only leave something out; the survey itself fails when the
 * candidates cannot be listed.
 */
#include "p2p/exchange/survey.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "chain/serialize.hpp"
#include "p2p/exchange/own_version.hpp"
#include "p2p/exchange/peer_messages.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/wire/framing.hpp"
#include "p2p/wire/peer_identity.hpp"
#include "p2p/wire/version_messages.hpp"
#include "store/chain_store.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax::p2p {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Marks rows and records that come from the chain and have no network address, both in the row's
// address and in the record's node id.
constexpr std::string_view kMinerPrefix = "miner:";
// A peer list may take this many times its read limit to arrive.
constexpr int kPeerListWaitFactor = 4;

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }
std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }
// A time ahead of our clock counts as age 0 instead of wrapping round: now 100 and seen 130 give
// 0, which also makes the peer live.
std::uint64_t age_at(std::uint64_t now, std::uint64_t seen) { return now > seen ? now - seen : 0; }
bool live_at(std::uint64_t now, std::uint64_t seen) { return age_at(now, seen) <= kLiveWindowSecs; }

// A registry that cannot be loaded counts as empty, so the survey goes on with what the probes
// find.
std::vector<P2PObservedPeer> registry_or_empty(const std::string& data_dir) {
  auto registry = load_peer_registry(data_dir);
  return registry.ok() ? std::move(registry).value() : std::vector<P2PObservedPeer>{};
}

// A fresh connection on which this node has introduced itself, and the reader
// of the peer's replies over a second handle.
struct Exchange {
  platform::Socket socket;
  LineReader reader;
};

// Connects before loading the chain state, so an address that does not accept costs no load. The
// version goes out ahead of the list request, and both limits are set before anything is written.
Result<Exchange> open_exchange(const NodeConfig& config, std::string_view addr, std::chrono::milliseconds connect_limit,
                               std::chrono::milliseconds io_limit, bool ask_for_peer_list) {
  platform::Socket socket = DAX_TRY(connect_peer(addr, connect_limit));
  DAX_TRY_STATUS(socket.set_read_timeout(io_limit));
  DAX_TRY_STATUS(socket.set_write_timeout(io_limit));
  // Read only: the loaded state is shared, not copied.
  const std::shared_ptr<const ChainState> state = DAX_TRY(load_chain_state_shared(config));
  // Nothing is written after these: a failed write ends the exchange here.
  LineWriter writer(socket);
  DAX_TRY_STATUS(send_version(writer, config, state->blocks));
  if (ask_for_peer_list) DAX_TRY_STATUS(send_wire_message(writer, WireMessage(wire::GetPeerList{})));
  platform::Socket reading = DAX_TRY(socket.try_clone());
  return Exchange{std::move(socket), LineReader(std::move(reading))};
}

// The acceptable version a candidate answers with; everything else it sends
// first is passed over.
Result<wire::Version> probe_version(const NodeConfig& config, std::string_view addr, const SurveyTimings& timings) {
  Exchange exchange = DAX_TRY(open_exchange(config, addr, timings.probe_connect, timings.probe_io, false));
  // The deadline starts once the connection is open and is checked only between messages, so a
  // read begun just before it may still run for its own limit.
  const auto deadline = SteadyClock::now() + timings.version_wait;
  while (SteadyClock::now() < deadline) {
    auto message = read_wire_message(exchange.reader, config.p2p.max_message_bytes, handled_list_limits(config));
    if (!message.ok()) {
      // One silent read ends the wait even if the deadline is still ahead; the caller gets the
      // no-version error.
      if (is_time_out(message.error())) break;
      return std::move(message).error();
    }
    if (auto* version = std::get_if<wire::Version>(&message.value())) {
      // A version that fails the check is returned as an error, so the survey shows that candidate
      // as not reachable.
      DAX_TRY_STATUS(check_peer_version(config, *version));
      return std::move(*version);
    }
  }
  return Error(kNoVersionResponse);
}

// The first entry known at the candidate's address, as it listens or as it
// was seen.
const P2PObservedPeer* entry_at_addr(const std::vector<P2PObservedPeer>& registry, std::string_view candidate) {
  const std::string addr = normalize_peer_addr(candidate);
  for (const P2PObservedPeer& entry : registry) {
    if (normalize_peer_addr(entry.listen_addr) == addr || normalize_peer_addr(entry.observed_addr) == addr)
      return &entry;
  }
  return nullptr;
}

// The pointer leads into `registry` and is void once that vector is replaced, so look the entry up
// again after a reload.
const P2PObservedPeer* entry_with_id(const std::vector<P2PObservedPeer>& registry, std::string_view node_id) {
  for (const P2PObservedPeer& entry : registry)
    if (entry.node_id == node_id) return &entry;
  return nullptr;
}

// The first row that stands for the same node or the same miner as `entry`.
PeerStatus* row_matching(std::vector<PeerStatus>& rows, const P2PObservedPeer& entry) {
  // Either match is enough, so nodes with different ids that pay the same address share one row. A
  // blank payout address matches nothing.
  const std::string_view miner = trim_unicode(entry.miner_address);
  for (PeerStatus& row : rows) {
    if (row.node_id && *row.node_id == entry.node_id) return &row;
    if (!miner.empty() && row.miner_address && trim_unicode(*row.miner_address) == miner) return &row;
  }
  return nullptr;
}

// A blank value never wipes out one already known.
void take_unless_blank(std::optional<std::string>& field, std::string_view value) {
  if (!is_blank(value)) field = trimmed(value);
}

// What a registry entry or a miner record adds to a row that stands for it.
// The row keeps its address, reachability and error.
void apply_entry(PeerStatus& row, const P2PObservedPeer& entry, std::uint64_t now) {
  // Liveness can only be raised here, and a height or nonblank tip already present stays, so a
  // probed row keeps the peer's own answer. The seen time is taken from the entry even when it is
  // the older one.
  if (!row.global_live) row.global_live = live_at(now, entry.last_seen_unix);
  row.seen_age_secs = age_at(now, entry.last_seen_unix);
  row.last_seen_unix = entry.last_seen_unix;
  take_unless_blank(row.node_id, entry.node_id);
  take_unless_blank(row.observed_addr, entry.observed_addr);
  take_unless_blank(row.listen_addr, entry.listen_addr);
  take_unless_blank(row.role, entry.role);
  take_unless_blank(row.miner_address, entry.miner_address);
  take_unless_blank(row.user_agent, entry.user_agent);
  if (!row.height) row.height = entry.height;
  if (!row.tip_hash || is_blank(*row.tip_hash)) {
    row.tip_hash = is_blank(entry.tip_hash) ? std::nullopt : std::optional<std::string>(trimmed(entry.tip_hash));
  }
}

// The peer's own answer is newer than the registry, so height and tip are overwritten here, while
// blank texts still leave the known ones in place.
void take_version(PeerStatus& row, const wire::Version& version, std::uint64_t now) {
  row.reachable = true;
  row.global_live = true;
  row.last_seen_unix = now;
  row.seen_age_secs = 0;
  row.height = version.height;
  row.tip_hash = version.tip_hash;
  take_unless_blank(row.user_agent, version.user_agent);
  take_unless_blank(row.node_id, version.node_id);
  take_unless_blank(row.listen_addr, version.listen_addr);
  take_unless_blank(row.role, version.role);
  take_unless_blank(row.miner_address, version.miner_address);
}

// A row for a registry entry that no probe stands for, with its values as
// stored.
PeerStatus registry_row(std::string addr, const P2PObservedPeer& entry, std::uint64_t now) {
  PeerStatus row;
  row.addr = std::move(addr);
  row.global_live = live_at(now, entry.last_seen_unix);
  row.height = entry.height;
  row.tip_hash = entry.tip_hash;
  row.user_agent = entry.user_agent;
  row.node_id = entry.node_id;
  row.observed_addr = entry.observed_addr;
  row.listen_addr = entry.listen_addr;
  row.role = entry.role;
  row.miner_address = entry.miner_address;
  row.last_seen_unix = entry.last_seen_unix;
  row.seen_age_secs = age_at(now, entry.last_seen_unix);
  return row;
}

// A miner seen in the chain was never observed at an address.
PeerStatus miner_row(const P2PObservedPeer& miner, std::uint64_t now) {
  PeerStatus row = registry_row(std::string(kMinerPrefix) + miner.miner_address, miner, now);
  row.observed_addr.reset();
  row.listen_addr.reset();
  return row;
}

P2PObservedPeer miner_record(const std::string& address, std::uint32_t height, const Block& block) {
  P2PObservedPeer miner;
  miner.node_id = std::string(kMinerPrefix) + address;
  miner.height = height;
  miner.tip_hash = block_hash_hex(block_header_hash(block.header));
  miner.user_agent = kChainMinerUserAgent;
  miner.role = kChainMinerRole;
  miner.miner_address = address;
  // The block's time stands in for the moment the miner was last seen, so the live window applies
  // to miners as it does to peers.
  miner.last_seen_unix = block.header.time;
  return miner;
}

// One record per address paid by the coinbase of a recent block (genesis left
// out), newest first; of an address's blocks the lowest one among those with
// its latest time.
std::vector<P2PObservedPeer> recent_miners(std::string_view prefix, const std::vector<Block>& blocks,
                                           const std::optional<std::string>& own_payout, std::uint64_t now) {
  std::vector<P2PObservedPeer> miners;
  const std::size_t count = blocks.size();
  // The floor of 1 keeps genesis out. If the window were 100 blocks, a chain of 250 would be read
  // from height 249 down to 150, and one of 40 from 39 down to 1. An empty chain gives no pass at
  // all.
  const std::size_t lowest = std::max<std::size_t>(count > kRecentMinerBlocks ? count - kRecentMinerBlocks : 0, 1);
  for (std::size_t height = count; height-- > lowest;) {
    const Block& block = blocks[height];
    const auto payee = coinbase_payee_address(prefix, block.transactions);
    if (!payee || is_blank(*payee) || (own_payout && *payee == *own_payout)) continue;
    // Skips the block instead of stopping, since a lower block may carry a later time.
    if (!live_at(now, block.header.time)) continue;
    auto known =
        std::find_if(miners.begin(), miners.end(), [&](const P2PObservedPeer& m) { return m.miner_address == *payee; });
    // A lower block takes over when its time is equal or later. If one address has heights 9, 8
    // and 7 with times 500, 400 and 500, the record starts at 9, ignores 8 and ends at 7, keeping
    // its place in the list.
    if (known == miners.end()) {
      miners.push_back(miner_record(*payee, static_cast<std::uint32_t>(height), block));
    } else if (block.header.time >= known->last_seen_unix) {
      *known = miner_record(*payee, static_cast<std::uint32_t>(height), block);
    }
  }
  return miners;
}

// Answering peers first, then live ones, then the most recently seen; equal
// rows keep their order.
void order_rows(std::vector<PeerStatus>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const PeerStatus& a, const PeerStatus& b) {
    if (a.reachable != b.reachable) return a.reachable;
    if (a.global_live != b.global_live) return a.global_live;
    // A row without a seen time counts as 0 and so sorts behind its equals.
    return a.last_seen_unix.value_or(0) > b.last_seen_unix.value_or(0);
  });
}

// What makes two rows the same peer: its payout address, else its node id,
// else its address.
std::string identity_key(const PeerStatus& row) {
  // The prefixes keep the three kinds of key apart, so a node id cannot collide with an equal
  // payout address.
  if (row.miner_address && !is_blank(*row.miner_address)) return "miner:" + *row.miner_address;
  if (row.node_id && !is_blank(*row.node_id)) return "node:" + *row.node_id;
  return "addr:" + row.addr;
}

void drop_duplicates(std::vector<PeerStatus>& rows) {
  std::set<std::string> seen;
  // The first row with a key stays and later ones go, which is why the rows must be ordered
  // beforehand.
  std::erase_if(rows, [&](const PeerStatus& row) { return !seen.insert(identity_key(row)).second; });
}

// Serves a single run: `run` moves the rows out at the end. It holds references only, so config,
// timings and clock must outlive it.
class Survey {
 public:
  Survey(const NodeConfig& config, const SurveyTimings& timings, const Clock& clock)
      : config_(config), timings_(timings), clock_(clock) {}

  Result<PeerSnapshot> run() {
    PeerSnapshot snapshot;
    if (!config_.p2p.enabled) return snapshot;
    // Taken before the bootstrap lists arrive, so peers learnt from those lists are not probed in
    // this run; they can still appear as registry rows.
    const std::vector<std::string> candidates = DAX_TRY(candidate_peers(config_));
    fetch_bootstrap_lists();
    registry_ = registry_or_empty(data_dir());
    probe_candidates(candidates);
    add_registry_rows();
    add_recent_miners();
    order_rows(rows_);
    drop_duplicates(rows_);

    snapshot.enabled = true;
    // Candidates beyond the probe limit may have no row, while miners have rows without being
    // candidates, so the larger count is used: 12 candidates and 9 rows give 12.
    snapshot.known_peers = std::max<std::uint64_t>(candidates.size(), rows_.size());
    // Counts answering addresses before duplicates are dropped, so one node that answers at two
    // addresses counts twice here but may fill one row.
    snapshot.reachable_peers = reachable_;
    snapshot.direct_reachable_peers = reachable_;
    snapshot.globally_live_peers = static_cast<std::uint64_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const PeerStatus& r) { return r.reachable || r.global_live; }));
    snapshot.peers = std::move(rows_);
    return snapshot;
  }

 private:
  [[nodiscard]] const std::string& data_dir() const { return config_.node.data_dir; }
  [[nodiscard]] std::uint64_t now() const { return saturated_unix_time(clock_); }

  // The registry learns what the bootstrap peers know before anything is
  // probed.
  void fetch_bootstrap_lists() {
    const std::vector<std::string> bootstrap = bootstrap_peers(config_);
    // The limit applies to entries looked at, so a skipped one uses up a turn.
    const std::size_t asked = std::min(bootstrap.size(), kMaxBootstrapLists);
    for (std::size_t k = 0; k < asked; ++k) {
      const std::string addr = normalize_peer_addr(bootstrap[k]);
      if (addr.empty() || is_self_addr(config_, addr)) continue;
      auto list = fetch_peer_list(config_, addr, timings_.bootstrap_list);
      // A failed fetch or merge costs only that peer's list.
      if (list.ok()) (void)merge_peer_list(data_dir(), list.value(), clock_);
    }
  }

  void probe_candidates(const std::vector<std::string>& candidates) {
    // At least one candidate is tried even when `max_outbound_peers` is 0, and large settings are
    // cut to `kMaxSurveyProbes`. The node's own address uses up a try without being probed.
    const std::size_t tries = std::min(std::max<std::size_t>(config_.p2p.max_outbound_peers, 1), kMaxSurveyProbes);
    const std::size_t probed = std::min(tries, candidates.size());
    for (std::size_t k = 0; k < probed; ++k) {
      if (is_self_addr(config_, candidates[k])) continue;
      probe(candidates[k]);
    }
  }

  void probe(const std::string& candidate) {
    PeerStatus row;
    row.addr = candidate;
    // Filled from the registry before the probe, so a peer that does not answer still shows what
    // is known of it beside its error.
    if (const P2PObservedPeer* entry = entry_at_addr(registry_, candidate)) apply_entry(row, *entry, now());
    auto version = probe_version(config_, candidate, timings_);
    if (!version.ok()) {
      row.error = version.error().message();
      rows_.push_back(std::move(row));
      return;
    }
    const wire::Version& v = version.value();
    take_version(row, v, now());
    ++reachable_;
    (void)record_observed_peer(data_dir(), candidate, v.node_id, v.listen_addr, v.height, v.tip_hash, v.user_agent,
                               v.role, v.miner_address, clock_);
    // This opens a second connection, as the probe's exchange did not ask for a list. If it fails,
    // the row stays reachable and goes in as it is.
    auto list = fetch_peer_list(config_, candidate, timings_.answered_list);
    if (list.ok()) {
      (void)merge_peer_list(data_dir(), list.value(), clock_);
      // Reloaded so that the lookup below and the later probes see the entries just merged.
      registry_ = registry_or_empty(data_dir());
      // A peer that announces no payout address may be known by one.
      if (!row.miner_address || is_blank(*row.miner_address)) {
        const P2PObservedPeer* entry = entry_at_addr(registry_, candidate);
        // The address is tried first; the node id helps when the peer is registered under another
        // address.
        if (!entry && row.node_id) entry = entry_with_id(registry_, *row.node_id);
        if (entry) apply_entry(row, *entry, now());
      }
    }
    rows_.push_back(std::move(row));
  }

  void add_registry_rows() {
    // If the reload fails, the copy from the earlier steps stays in use.
    if (auto reloaded = load_peer_registry(data_dir()); reloaded.ok()) registry_ = std::move(reloaded).value();
    auto own = load_or_create_node_id(data_dir());
    const std::string own_id = own.ok() ? std::move(own).value() : std::string();
    for (const P2PObservedPeer& entry : registry_) {
      if (entry.node_id == own_id) continue;
      // Rows added earlier in this loop are searched too, so two entries with the same node id or
      // payout address end up in one row.
      if (PeerStatus* row = row_matching(rows_, entry)) {
        apply_entry(*row, entry, now());
        continue;
      }
      std::string addr = is_blank(entry.listen_addr) ? entry.observed_addr : entry.listen_addr;
      // An address that already has a row gets no second one, even when neither node id nor payout
      // address matched.
      const bool listed = std::any_of(rows_.begin(), rows_.end(), [&](const PeerStatus& r) { return r.addr == addr; });
      if (!listed) rows_.push_back(registry_row(std::move(addr), entry, now()));
    }
  }

  void add_recent_miners() {
    auto loaded = load_chain_state_shared(config_);
    // Without a readable chain the snapshot just lacks the miners' contribution.
    if (!loaded.ok()) return;
    const std::shared_ptr<const ChainState>& state = loaded.value();
    const std::optional<std::string> own_payout = effective_miner_address(config_);
    for (const P2PObservedPeer& miner :
         recent_miners(config_.network.address_prefix, state->blocks, own_payout, now())) {
      // A miner that is already listed as a peer enriches that row; otherwise it gets one under
      // its "miner:" address.
      if (PeerStatus* row = row_matching(rows_, miner)) {
        apply_entry(*row, miner, now());
      } else {
        rows_.push_back(miner_row(miner, now()));
      }
    }
  }

  const NodeConfig& config_;
  const SurveyTimings& timings_;
  const Clock& clock_;
  std::vector<P2PObservedPeer> registry_;
  std::vector<PeerStatus> rows_;
  std::uint64_t reachable_ = 0;
};

}  // namespace

Result<PeerSnapshot> survey_peers(const NodeConfig& config) {
  // The temporary timings live until this call returns, which is long enough because the survey
  // finishes inside it.
  return survey_peers(config, SurveyTimings{}, system_clock());
}

Result<PeerSnapshot> survey_peers(const NodeConfig& config, const SurveyTimings& timings, const Clock& clock) {
  return Survey(config, timings, clock).run();
}

Result<std::vector<P2PObservedPeer>> fetch_peer_list(const NodeConfig& config, std::string_view addr,
                                                     std::chrono::milliseconds limit) {
  Exchange exchange = DAX_TRY(open_exchange(config, addr, limit, limit, true));
  // Bounds the wait for a peer that keeps sending other messages: a limit of 500 ms gives it 2 s
  // in total, though a single silent read of 500 ms ends the wait sooner.
  const auto deadline = SteadyClock::now() + kPeerListWaitFactor * limit;
  while (SteadyClock::now() < deadline) {
    auto message = read_wire_message(exchange.reader, config.p2p.max_message_bytes, handled_list_limits(config));
    if (!message.ok()) {
      if (is_time_out(message.error())) break;
      return std::move(message).error();
    }
    if (auto* list = std::get_if<wire::PeerList>(&message.value())) return std::move(list->peers);
    // A version that arrives before the list is checked, and an unacceptable one ends the fetch
    // with its error.
    if (const auto* version = std::get_if<wire::Version>(&message.value()))
      DAX_TRY_STATUS(check_peer_version(config, *version));
  }
  // A peer that sends no list in time gives an empty one, not an error; a closed stream or a
  // failed read is an error.
  return std::vector<P2PObservedPeer>{};
}

}  // namespace dax::p2p
