// The wallet's activity list: which transactions touch the wallet, how each
// one reads (kind, state, direction, amount, fee, counterparty, note), and
// the order in which the list is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/records.hpp"
#include "chain/utxo.hpp"
#include "config/node_config.hpp"
#include "model/wallet_snapshot.hpp"
#include "util/bytes.hpp"
#include "wallet/payment.hpp"

namespace dax::desktop {

// Address texts, looked up by view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using AddressSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// An output of a confirmed transaction already classified: how a later
// input that spends it is valued.
struct SeenOutput {
  Bytes script;
  std::uint64_t value = 0;
  std::uint32_t height = 0;
  bool coinbase = false;
};
using SeenOutputs = std::unordered_map<OutPoint, SeenOutput, OutPointHasher>;

// What every classification of one build shares.
struct ActivityContext {
  const NodeConfig& config;
  const AddressSet& addresses;  // the wallet's address texts and the payout as typed
  const ScriptSet& scripts;     // the wallet's pay-to-key-hash scripts
  std::uint32_t tip_height = 0;
};

inline constexpr std::string_view kMempoolStatus = "Mempool";

// Appends one entry when `tx` touches the wallet. A confirmed transaction's
// outputs are recorded in `seen` either way; a mempool one (status override
// "Mempool", height 0) records nothing.
void classify_wallet_transaction(const ActivityContext& context, SeenOutputs& seen, const Transaction& tx,
                                 bool confirmed, std::uint32_t height, std::uint32_t time,
                                 std::optional<std::string_view> status_override, std::vector<ActivityEntry>& out);

// The mempool form: not confirmed, status "Mempool", no height, nothing
// recorded.
void classify_mempool_transaction(const ActivityContext& context, const SeenOutputs& seen, const Transaction& tx,
                                  std::uint32_t time, std::vector<ActivityEntry>& out);

// Sets the status and confirmations of a confirmed entry (height and kind
// set) for the context's tip: how an entry made at an earlier tip reads now.
void stamp_confirmed_entry(const ActivityContext& context, ActivityEntry& entry);

// Newest first: by height (mempool entries highest), then time, then txid,
// all descending and stable; then a neighbour with the same txid and kind as
// the entry kept before it is dropped.
void sort_activity(std::vector<ActivityEntry>& entries);

// The neighbour rule of sort_activity alone, for a list already in order.
void drop_repeated_activity(std::vector<ActivityEntry>& entries);

}  // namespace dax::desktop
