/*
 * Builds one WalletSnapshot from the configuration, the stored chain, the wallet file and a peer
 * survey. build_wallet_snapshot loads the first three in that order and derives the wallet's
 * scripts and address texts from its keys and the payout. With those it gets a chain view, which
 * supplies name owners, seen outputs and block activity, and the balance figures. The helpers turn
 * these shared inputs into single parts of the snapshot. A loader's error or an amount above the
 * cap ends the build, while a failed survey only leaves the peers out.
 */
#include "jobs/wallet_snapshot_build.hpp"

#include <memory>
#include <utility>

#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "core/paths.hpp"
#include "jobs/wallet_activity.hpp"
#include "store/chain_store.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"
#include "wallet/payment.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::desktop {
namespace {

constexpr std::size_t kRecentBlocksShown = 12;
constexpr const char* kGuestMiner = "Guest";

// Every key's script, or none when any stored address fails to decode; then
// the payout's when it decodes on this network.
ScriptSet wallet_scripts(const WalletFile& wallet, std::string_view payout, const NodeConfig& config) {
  ScriptSet scripts;
  for (const WalletKey& key : wallet.keys) {
    auto address = decode_address(key.address);
    // One bad key also discards the scripts of the keys before it. The break leaves only the loop,
    // so the payout is still tried and its script may then be the only one in the set.
    if (!address.ok()) {
      scripts.clear();
      break;
    }
    scripts.insert(p2pkh_script_for_address(address.value()));
  }
  if (!payout.empty()) {
    auto address = decode_address(payout);
    // An address of another network can decode well, so its prefix is compared too.
    if (address.ok() && address.value().prefix == config.network.address_prefix)
      scripts.insert(p2pkh_script_for_address(address.value()));
  }
  return scripts;
}

// The keys' stored texts and the payout as typed.
AddressSet wallet_addresses(const WalletFile& wallet, std::string_view payout) {
  AddressSet addresses;
  for (const WalletKey& key : wallet.keys) addresses.insert(key.address);
  // Not decoded here, unlike in wallet_scripts: a foreign or invalid payout is in this set though
  // it has no script.
  if (!payout.empty()) addresses.insert(std::string(payout));
  return addresses;
}

// Returns a copy, so the result does not depend on how long the owners map lives.
std::vector<std::string> names_owned_by(const NameOwners& owners, std::string_view owner) {
  const auto it = owners.find(owner);
  return it == owners.end() ? std::vector<std::string>{} : it->second;
}

RecentBlock recent_block(const Block& block, std::uint32_t height, const ScriptSet& scripts, const NameOwners& owners,
                         const NodeConfig& config) {
  RecentBlock out;
  std::uint64_t reward = 0;
  if (!block.transactions.empty()) {
    for (const TxOut& o : block.transactions.front().outputs) {
      // Saturates instead of wrapping round, so an overflowing sum cannot pass for a small reward
      // in the cap check below.
      reward = add_saturating(reward, o.value);
      if (scripts.contains(ByteView(o.script_pubkey))) out.mined_by_wallet = true;
    }
  }
  out.miner = coinbase_payee_address(config.network.address_prefix, block.transactions).value_or(kGuestMiner);
  out.kns_names = names_owned_by(owners, out.miner);
  out.hash = block_hash_hex(block_header_hash(block.header));
  // A reward above the cap reads "0" and the build goes on, unlike the balances, where
  // capped_coin_text makes it an error.
  out.reward = reward > DAX_CAP_ATOMS ? std::string("0") : format_coin_amount(reward);
  out.tx_count = block.transactions.size();
  out.height = height;
  out.time = block.header.time;
  return out;
}

// Newest first, genesis left out.
std::vector<RecentBlock> recent_blocks(const ChainState& chain, const ScriptSet& scripts, const NameOwners& owners,
                                       const NodeConfig& config) {
  std::vector<RecentBlock> out;
  // h is a block count, one more than the height, so the unsigned counter cannot pass below zero
  // and h > 1 leaves out height 0. With 15 blocks h runs from 15 to 4, giving heights 14 to 3;
  // with one block or none the list is empty.
  for (std::size_t h = chain.blocks.size(); h > 1 && out.size() < kRecentBlocksShown; --h)
    out.push_back(recent_block(chain.blocks[h - 1], static_cast<std::uint32_t>(h - 1), scripts, owners, config));
  return out;
}

// The mempool's entries, all at the build's time, in front of the blocks'.
// Without any, the view's own list.
ActivityList activity(const ChainView& view, const NodeConfig& config, const ChainState& chain,
                      const ScriptSet& scripts, const AddressSet& addresses, const Clock& wall) {
  std::vector<ActivityEntry> entries;
  const ActivityContext context{config, addresses, scripts, tip_height(chain)};
  // Read once for the whole mempool: the entries share one time, which leaves the txid to order
  // them in sort_activity.
  const std::uint32_t now = saturated_unix_time(wall);
  for (const Transaction& tx : chain.mempool) classify_mempool_transaction(context, view.seen, tx, now, entries);
  if (entries.empty()) return view.block_activity;
  // Only the new entries are sorted. Mempool entries rank above those of blocks, so placing them
  // in front keeps the joined list in order as long as block_activity is already sorted.
  sort_activity(entries);
  entries.reserve(entries.size() + view.block_activity.size());
  entries.insert(entries.end(), view.block_activity.begin(), view.block_activity.end());
  // Needed again after the join: the last mempool entry and the first block entry may share txid
  // and kind, and the sort above did not see them as neighbours.
  drop_repeated_activity(entries);
  return ActivityList(std::move(entries));
}

// Takes the row by value so that its texts can be moved out. An absent text becomes an empty one,
// so the entry does not tell the two apart.
PeerListEntry peer_entry(p2p::PeerStatus row, const NameOwners& owners) {
  PeerListEntry out;
  out.last_seen_unix = row.last_seen_unix;
  out.seen_age_secs = row.seen_age_secs;
  out.addr = std::move(row.addr);
  out.tip_hash = std::move(row.tip_hash).value_or("");
  out.user_agent = std::move(row.user_agent).value_or("");
  out.error = std::move(row.error).value_or("");
  out.node_id = std::move(row.node_id).value_or("");
  out.observed_addr = std::move(row.observed_addr).value_or("");
  out.listen_addr = std::move(row.listen_addr).value_or("");
  out.role = std::move(row.role).value_or("");
  out.miner_address = std::move(row.miner_address).value_or("");
  // Reads the entry's text, as the row's own has been moved from.
  if (!out.miner_address.empty()) out.kns_names = names_owned_by(owners, out.miner_address);
  out.height = row.height;
  out.reachable = row.reachable;
  out.global_live = row.global_live;
  return out;
}

void copy_survey(WalletSnapshot& s, const PeerSurvey& survey, const NodeConfig& config, const NameOwners& owners) {
  auto peers = survey(config);
  if (!peers.ok()) {
    // Only the "not surveyed yet" answer counts as loading, and only with P2P enabled; after other
    // errors the peer list is just empty.
    s.peers_loading = config.p2p.enabled && peers.error().message() == kNotSurveyedYet;
    return;
  }
  p2p::PeerSnapshot taken = std::move(peers).value();
  for (p2p::PeerStatus& row : taken.peers) s.peers.push_back(peer_entry(std::move(row), owners));
  s.known_peers = taken.known_peers;
  s.reachable_peers = taken.reachable_peers;
  s.direct_reachable_peers = taken.direct_reachable_peers;
  s.globally_live_peers = taken.globally_live_peers;
}

// The subsidy of the tip's own height.
std::uint64_t subsidy_at(const NodeConfig& config, std::uint32_t height) {
  const std::uint64_t interval = config.consensus.subsidy_halving_interval;
  const std::uint64_t halvings = interval == 0 ? 0 : height / interval;
  // Shifting a 64-bit value by 64 or more is undefined, so the subsidy is 0 from there on. With an
  // interval of 100, height 250 gives 2 halvings and a quarter of the initial subsidy; an interval
  // of 0 means no halving and avoids the division.
  return halvings >= 64 ? 0 : config.consensus.initial_subsidy_atoms >> halvings;
}

// An amount exactly at the cap is still formatted; one atom more is an error, which the callers
// pass on.
Result<std::string> capped_coin_text(std::uint64_t atoms) {
  if (atoms > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
  return format_coin_amount(atoms);
}

}  // namespace

// Leaves names_first_from_blocks unset, so such a build always includes the activity, and it runs
// the survey itself.
SnapshotSources default_snapshot_sources() {
  return SnapshotSources{[](const NodeConfig& config) { return p2p::survey_peers(config); },
                         &process_chain_view_memo()};
}

// The survey function shares ownership of `latest`, which must not be null, and so keeps it alive
// as long as the sources are.
SnapshotSources surveyed_behind_sources(std::shared_ptr<LatestSurvey> latest) {
  return SnapshotSources{[latest = std::move(latest)](const NodeConfig& config) { return latest->answer(config); },
                         &process_chain_view_memo(), kNamesFirstFromBlocks};
}

Result<WalletSnapshot> build_wallet_snapshot(const ProcessHost& process, const Clock& wall,
                                             std::string_view config_path, std::string_view payout_address) {
  return build_wallet_snapshot(process, wall, config_path, payout_address, default_snapshot_sources());
}

Result<WalletSnapshot> build_wallet_snapshot(const ProcessHost& process, const Clock& wall,
                                             std::string_view config_path, std::string_view payout_address,
                                             const SnapshotSources& sources) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  // Holds the shared chain for the whole build; the reference below is valid only while this
  // pointer lives.
  const std::shared_ptr<const ChainState> chain_ptr =
      DAX_TRY(load_chain_state_shared(config).context(chain_file_path(config)));
  const ChainState& chain = *chain_ptr;
  const WalletFile wallet = DAX_TRY(load_wallet(config).context(wallet_file_path(config)));

  const std::string_view payout = trim_unicode(payout_address);
  const ScriptSet scripts = wallet_scripts(wallet, payout, config);
  const AddressSet addresses = wallet_addresses(wallet, payout);
  // The order matters: the memo and the threshold are tested before they are used. At a threshold
  // of 10,000, a chain of 9,999 blocks gets the whole view, and one of 10,000 gets names first
  // unless the memo already holds its view.
  const bool names_first = sources.memo && sources.names_first_from_blocks &&
                           chain.blocks.size() >= *sources.names_first_from_blocks &&
                           !sources.memo->holds(config, chain, scripts, addresses);
  // The names view is made without the wallet's scripts and addresses, so it cannot tell which
  // transactions are the wallet's.
  const std::shared_ptr<const ChainView> view = names_first    ? make_names_view(config, chain)
                                                : sources.memo ? sources.memo->view(config, chain, scripts, addresses)
                                                               : make_chain_view(config, chain, scripts, addresses);

  const WalletKey* default_key = default_wallet_key(wallet);
  const std::string default_address = default_key ? default_key->address : std::string();
  // The second asset is shown for the payout, else for the default key.
  const std::string_view main_address = payout.empty() ? std::string_view(default_address) : payout;
  const WalletFigures figures = sources.memo ? sources.memo->figures(config, chain_ptr, scripts, main_address)
                                             : make_wallet_figures(config, chain, scripts, main_address);
  // Unsigned, so the subtraction is guarded against wrapping: a total of 50 with 30 spendable
  // leaves 20, and a spendable figure above the total leaves 0.
  const std::uint64_t immature = figures.total > figures.spendable ? figures.total - figures.spendable : 0;

  WalletSnapshot s;
  s.default_address = default_address;
  s.recent_blocks = recent_blocks(chain, scripts, view->owners, config);
  s.mur_balance = format_mur_amount(figures.mur_units);
  s.activity_loading = names_first;
  // Left empty for a names view; activity_loading tells the reader that the list is still to come.
  if (!names_first) s.activity = activity(*view, config, chain, scripts, addresses, wall);
  copy_survey(s, sources.survey, config, view->owners);

  s.network = config.network.name;
  s.pow_bits = config.consensus.pow_bits;
  s.data_dir = config.node.data_dir;
  s.kns_protocol_name = config.kns.protocol_name;
  s.kns_protocol_address = config.kns.protocol_address;
  s.halving_interval = config.consensus.subsidy_halving_interval;
  s.coinbase_maturity = config.consensus.coinbase_maturity;
  s.target_spacing_secs = config.consensus.target_spacing_secs;
  s.p2p_enabled = config.p2p.enabled;
  s.feature_summary = feature_summary_line(config);
  s.mempool_tx_count = chain.mempool.size();
  s.wallet_key_count = wallet.keys.size();
  s.kns_name_count = view->kns_name_count;
  // Must be set before next_reward below, which reads it back.
  s.tip_height = tip_height(chain);
  s.best_block_hash = block_hash_hex(tip_hash(chain));

  s.spendable = DAX_TRY(capped_coin_text(figures.spendable));
  s.immature = DAX_TRY(capped_coin_text(immature));
  s.total = DAX_TRY(capped_coin_text(figures.total));
  s.next_reward = DAX_TRY(capped_coin_text(subsidy_at(config, s.tip_height)));
  return s;
}

std::optional<std::string> default_fee_text(const ProcessHost& process, std::string_view config_path) {
  auto config = load_app_config(process, config_path);
  if (!config.ok()) return std::nullopt;
  const std::uint64_t fee = config.value().mempool.min_relay_fee_atoms;
  // Any failure here gives no text instead of an error, so the caller cannot tell a bad
  // configuration from a fee above the cap.
  if (fee > DAX_CAP_ATOMS) return std::nullopt;
  return format_coin_amount(fee);
}

}  // namespace dax::desktop
