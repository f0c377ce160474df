// The desktop's read model of the wallet and the chain, rebuilt whole from
// the node's files by every refresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dax::desktop {

struct ActivityEntry {
  std::string txid;
  std::string kind;       // "Mining", "KNS Registration", "Transfer"
  std::string status;     // "Mempool", "Confirmed", "Immature", "Matured"
  std::string direction;  // "Incoming", "Outgoing", "Neutral"
  std::string amount;
  std::string fee;
  std::string counterparty;
  std::string note;
  std::string kns_name;
  std::optional<std::uint32_t> height;
  std::uint32_t confirmations = 0;
  std::uint32_t time = 0;
  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

// The wallet's activity, newest first: as long as the wallet's history on
// the chain, and a snapshot is built every few seconds. The snapshots built
// from one chain view share one list that no one changes, instead of each
// copying it.
class ActivityList {
 public:
  ActivityList() = default;
  ActivityList(std::vector<ActivityEntry> entries);  // NOLINT
  ActivityList(std::initializer_list<ActivityEntry> entries)
      : ActivityList(std::vector<ActivityEntry>(entries)) {}  // NOLINT

  [[nodiscard]] const std::vector<ActivityEntry>& entries() const;
  [[nodiscard]] std::size_t size() const { return entries().size(); }
  [[nodiscard]] bool empty() const { return entries().empty(); }
  const ActivityEntry& operator[](std::size_t i) const { return entries()[i]; }
  [[nodiscard]] auto begin() const { return entries().begin(); }
  [[nodiscard]] auto end() const { return entries().end(); }

  // Equal entries; a shared list is equal without a look.
  friend bool operator==(const ActivityList& a, const ActivityList& b);

 private:
  std::shared_ptr<const std::vector<ActivityEntry>> entries_;
};

struct RecentBlock {
  std::string hash;
  std::string reward;
  std::string miner;
  std::vector<std::string> kns_names;
  std::uint64_t tx_count = 0;
  std::uint32_t height = 0;
  std::uint32_t time = 0;
  bool mined_by_wallet = false;
  friend bool operator==(const RecentBlock&, const RecentBlock&) = default;
};

struct PeerListEntry {
  std::optional<std::uint64_t> last_seen_unix;
  std::optional<std::uint64_t> seen_age_secs;
  std::string addr;
  std::string tip_hash;
  std::string user_agent;
  std::string error;
  std::string node_id;
  std::string observed_addr;
  std::string listen_addr;
  std::string role;
  std::string miner_address;
  std::vector<std::string> kns_names;
  std::optional<std::uint32_t> height;
  bool reachable = false;
  bool global_live = false;
  friend bool operator==(const PeerListEntry&, const PeerListEntry&) = default;
};

struct WalletSnapshot {
  std::string network;
  std::uint32_t tip_height = 0;
  std::string best_block_hash;
  std::uint64_t mempool_tx_count = 0;
  std::string spendable;
  std::string immature;
  std::string total;
  std::string mur_balance;
  std::string default_address;
  std::string next_reward;
  std::string pow_bits;
  std::string data_dir;
  std::string kns_protocol_name;
  std::string kns_protocol_address;
  std::string feature_summary;
  std::vector<PeerListEntry> peers;
  std::vector<RecentBlock> recent_blocks;
  ActivityList activity;
  std::uint64_t wallet_key_count = 0;
  std::uint64_t halving_interval = 0;
  std::uint64_t kns_name_count = 0;
  std::uint64_t known_peers = 0;
  std::uint64_t reachable_peers = 0;
  std::uint64_t direct_reachable_peers = 0;
  std::uint64_t globally_live_peers = 0;
  std::uint32_t coinbase_maturity = 0;
  std::uint32_t target_spacing_secs = 0;
  bool p2p_enabled = false;
  // Built before the first peer survey answered: the peer figures are not known.
  bool peers_loading = false;
  // Built before the wallet's activity over the chain was made: `activity` is
  // empty and a whole snapshot follows.
  bool activity_loading = false;
  friend bool operator==(const WalletSnapshot&, const WalletSnapshot&) = default;
};

inline constexpr const char* kNotLoadedNetwork = "not loaded";

// What the window shows before the first build: network "not loaded", best
// block "-", amounts "0".
WalletSnapshot placeholder_snapshot();

// Whether `snapshot` is still the placeholder: none of its figures is known,
// so none is shown as one.
bool snapshot_loading(const WalletSnapshot& snapshot);

}  // namespace dax::desktop
