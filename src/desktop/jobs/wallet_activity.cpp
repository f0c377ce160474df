/*
 * Turns transactions into wallet history rows by weighing what each one gave the wallet against
 * what it took, in DAX atoms and MUR units. Confirmed transactions have to come in chain order: an
 * input names only an earlier output, whose value and script are looked up in the shared `seen`
 * map. Each confirmed transaction adds its outputs to that map after its own row is decided, while
 * pool transactions only read it. Sorting comes last, newest first, and then removes neighbouring
 * repeats.
 */
#include "jobs/wallet_activity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "names/kns_name.hpp"
#include "util/integer.hpp"
#include "util/u128.hpp"
#include "wallet/address.hpp"

namespace dax::desktop {
namespace {

using i128 = __int128;
constexpr i128 kI128Max = static_cast<i128>(kU128Max >> 1);
// Negating the maximum and then subtracting one reaches the minimum without an intermediate value
// that overflows.
constexpr i128 kI128Min = -kI128Max - 1;
// Serves as the sort key of entries without a height, and as the ceiling for confirmations and
// maturity heights.
constexpr std::uint32_t kNoHeightKey = std::numeric_limits<std::uint32_t>::max();

// A marker may claim any amount; the net saturates instead of overflowing.
i128 as_signed(u128 units) { return units > static_cast<u128>(kI128Max) ? kI128Max : static_cast<i128>(units); }

// The added value is never negative, so an overflow can only be upward and the maximum is the
// right end to stop at. The builtin leaves a wrapped value in `net`, which the assignment
// replaces.
void add_to_net(i128& net, u128 units) {
  if (__builtin_add_overflow(net, as_signed(units), &net)) net = kI128Max;
}

// The mirror case: taking away a value that is not negative can only overflow downward.
void take_from_net(i128& net, u128 units) {
  if (__builtin_sub_overflow(net, as_signed(units), &net)) net = kI128Min;
}

// Adding one before negating keeps the minimum in range, since its plain negation does not fit.
// For -5 this gives 4 and then 5; for the minimum it gives the maximum and then one more, which
// the unsigned type holds.
u128 net_magnitude(i128 net) { return net < 0 ? static_cast<u128>(-(net + 1)) + 1 : static_cast<u128>(net); }

u128 add_saturating_u128(u128 a, u128 b) { return b > kU128Max - a ? kU128Max : a + b; }

// A total above the coin cap, such as a saturated sum, is shown as "0" and not passed to the
// formatter.
std::string dax_text_or_zero(std::uint64_t atoms) {
  return atoms > DAX_CAP_ATOMS ? std::string("0") : format_coin_amount(atoms);
}

struct MurSide {
  i128 net = 0;
  u128 fee = 0;
  std::string counterparty;
};

// The two address tests are independent, so a transfer between the wallet's own addresses is taken
// and added back: 100 units with a MUR fee of 2 net -2. Fees in another asset are left out of this
// side. With several matching transfers, the last one sets the counterparty.
MurSide mur_side(const ActivityContext& context, const Transaction& tx) {
  MurSide side;
  for (const MurTransfer& t : collect_mur_transfers(tx.outputs, context.config.network.address_prefix)) {
    if (context.addresses.contains(std::string_view(t.from_address))) {
      take_from_net(side.net, t.amount_units);
      if (t.fee_asset == "MUR") {
        side.fee = add_saturating_u128(side.fee, t.fee_units);
        take_from_net(side.net, t.fee_units);
      }
      side.counterparty = t.to_address;
    }
    if (context.addresses.contains(std::string_view(t.to_address))) {
      add_to_net(side.net, t.amount_units);
      side.counterparty = t.from_address;
    }
  }
  return side;
}

// `wallet_input` is kept apart from `spent` because an input worth zero still makes the wallet a
// sender. `outputs_total` covers everyone's outputs, which the fee calculation needs.
struct DaxSide {
  std::uint64_t received = 0;
  std::uint64_t spent = 0;
  std::uint64_t outputs_total = 0;
  bool wallet_input = false;
};

DaxSide dax_side(const ActivityContext& context, const SeenOutputs& seen, const Transaction& tx) {
  DaxSide side;
  for (const TxOut& out : tx.outputs) {
    side.outputs_total = add_saturating(side.outputs_total, out.value);
    if (context.scripts.contains(ByteView(out.script_pubkey))) side.received = add_saturating(side.received, out.value);
  }
  for (const TxIn& in : tx.inputs) {
    const auto it = seen.find(in.previous_output);
    // An input whose output is not in `seen` counts as foreign, which is why earlier transactions
    // must be recorded first. A coinbase input finds no entry either.
    if (it == seen.end() || !context.scripts.contains(ByteView(it->second.script))) continue;
    side.spent = add_saturating(side.spent, it->second.value);
    side.wallet_input = true;
  }
  return side;
}

// Counts as confirmations_of in the snapshot jobs does: tip 100 and height 98 give 3, and a height
// above the tip gives 1. The two need to stay in step, or a row and a followed transaction would
// disagree.
std::uint32_t confirmations_at(std::uint32_t tip, std::uint32_t height) {
  if (tip < height) return 1;
  const std::uint64_t count = static_cast<std::uint64_t>(tip - height) + 1;
  return count > kNoHeightKey ? kNoHeightKey : static_cast<std::uint32_t>(count);
}

std::string address_of_key_hash(const ActivityContext& context, const Hash160& key_hash) {
  return fmt_address(Address{context.config.network.address_prefix, key_hash});
}

// The first pay-to-key-hash output outside the wallet's addresses (with a
// wallet input: the recipient), or inside its scripts (without: where it
// was received).
std::optional<std::string> output_counterparty(const ActivityContext& context, const Transaction& tx,
                                               bool wallet_input) {
  for (const TxOut& out : tx.outputs) {
    const auto key_hash = p2pkh_key_hash(out.script_pubkey);
    if (!key_hash) continue;
    if (wallet_input) {
      std::string text = address_of_key_hash(context, *key_hash);
      // Change returning to the wallet is passed over. If all such outputs are the wallet's own,
      // the result is none and the caller picks a fallback text.
      if (!context.addresses.contains(std::string_view(text))) return text;
    } else if (context.scripts.contains(ByteView(out.script_pubkey))) {
      return address_of_key_hash(context, *key_hash);
    }
  }
  return std::nullopt;
}

void record_outputs(SeenOutputs& seen, const Transaction& tx, const Hash256& txid, std::uint32_t height,
                    bool coinbase) {
  for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
    const TxOut& out = tx.outputs[i];
    // Outputs are recorded whoever owns them, since dax_side tests the script when they are spent.
    // Recording the same transaction again overwrites its entries.
    seen.insert_or_assign(OutPoint{txid, static_cast<std::uint32_t>(i)},
                          SeenOutput{out.script_pubkey, out.value, height, coinbase});
  }
}

// Entries without a height sort above the blocks. Time and then txid break ties, so copies of a
// transaction with the same height and time compare equal and end up side by side.
bool later_first(const ActivityEntry& a, const ActivityEntry& b) {
  const std::uint32_t ka = a.height.value_or(kNoHeightKey);
  const std::uint32_t kb = b.height.value_or(kNoHeightKey);
  if (ka != kb) return ka > kb;
  if (a.time != b.time) return a.time > b.time;
  return a.txid > b.txid;
}

// Decides whether a transaction concerns the wallet and, if so, fills one row. `seen` is read but
// not changed here; recording is left to the caller.
void append_entry(const ActivityContext& context, const SeenOutputs& seen, const Transaction& tx, const Hash256& txid,
                  bool confirmed, std::uint32_t height, std::uint32_t time,
                  std::optional<std::string_view> status_override, std::vector<ActivityEntry>& out) {
  const bool coinbase = is_coinbase(tx);

  const std::vector<KnsRegistration> names = collect_kns_registrations(tx.outputs, context.config);
  const bool owner_ours = std::ranges::any_of(
      names, [&](const KnsRegistration& r) { return context.addresses.contains(std::string_view(r.owner)); });
  const MurSide mur = mur_side(context, tx);
  const DaxSide dax = dax_side(context, seen, tx);

  // Each ground is needed by itself: a payment without change has `received` at 0, and a MUR
  // transfer may move no wallet DAX. A MUR transfer between own addresses with its fee in DAX nets
  // 0, so it enters by its DAX side and is shown in DAX.
  if (owner_ours || dax.wallet_input || dax.received != 0 || mur.net != 0) {
    ActivityEntry entry;
    entry.txid = block_hash_hex(txid);
    entry.time = time;
    entry.kns_name = names.empty() ? std::string() : names.front().name;
    entry.kind = coinbase ? "Mining" : (names.empty() ? "Transfer" : "KNS Registration");
    if (confirmed) entry.height = height;
    if (status_override) {
      entry.status = std::string(*status_override);
    } else {
      // Reads the kind and height from the entry, so both must be set before this call.
      stamp_confirmed_entry(context, entry);
    }
    entry.direction = dax.received > dax.spent ? "Incoming" : (dax.received == dax.spent ? "Neutral" : "Outgoing");

    // The most specific source wins: the other party of a MUR transfer, then an address from the
    // outputs, then the registered name, then a fixed text.
    if (!mur.counterparty.empty()) {
      entry.counterparty = mur.counterparty;
    } else if (auto address = output_counterparty(context, tx, dax.wallet_input)) {
      entry.counterparty = std::move(*address);
    } else if (!entry.kns_name.empty()) {
      entry.counterparty = entry.kns_name;
    } else {
      entry.counterparty = dax.wallet_input ? "self/change" : "address activity";
    }

    // The fee is what the inputs hold beyond the outputs: 1000 spent against outputs of 700 and
    // 290 leaves 10. When the wallet's known inputs do not cover all outputs, as can happen when
    // others also pay in, the guard gives 0 where the unsigned subtraction would wrap.
    const std::uint64_t dax_fee =
        dax.wallet_input && !coinbase && dax.spent >= dax.outputs_total ? dax.spent - dax.outputs_total : 0;
    const std::string dax_fee_text = fmt::format("{} DAX", dax_text_or_zero(dax_fee));
    if (mur.net != 0) {
      // A fee paid in MUR is already part of the net, so sending 100 units with a fee of 2 shows
      // the text for -102.
      entry.amount = fmt::format("{}{} MUR", mur.net < 0 ? "-" : "", format_mur_amount(net_magnitude(mur.net)));
      entry.fee = mur.fee != 0 ? fmt::format("{} MUR", format_mur_amount(mur.fee)) : dax_fee_text;
      entry.note = fmt::format("MUR transfer. Fee: {}.", entry.fee);
    } else {
      const bool outgoing = dax.received < dax.spent;
      // The larger side comes first so the unsigned difference cannot wrap. The amount includes
      // the fee: spending 1000 with 290 returned as change shows 710, which is 700 paid and 10 in
      // fees.
      const std::uint64_t magnitude = outgoing ? dax.spent - dax.received : dax.received - dax.spent;
      entry.amount = fmt::format("{}{} DAX", outgoing ? "-" : "", dax_text_or_zero(magnitude));
      entry.fee = dax_fee_text;
      if (entry.kind == "KNS Registration") {
        entry.note = entry.kns_name.empty() ? std::string("KNS registration payment/marker.")
                                            : fmt::format("KNS registration for {}.", entry.kns_name);
      } else if (entry.kind == "Mining") {
        entry.note =
            fmt::format("Coinbase reward. Matures after {} blocks.", context.config.consensus.coinbase_maturity);
      } else {
        entry.note = fmt::format("{} transfer. Fee: {}.", entry.direction, entry.fee);
      }
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace

void classify_wallet_transaction(const ActivityContext& context, SeenOutputs& seen, const Transaction& tx,
                                 bool confirmed, std::uint32_t height, std::uint32_t time,
                                 std::optional<std::string_view> status_override, std::vector<ActivityEntry>& out) {
  const Hash256 txid = transaction_id(tx);
  append_entry(context, seen, tx, txid, confirmed, height, time, status_override, out);
  // Outputs are recorded even when no row was made. Leaving out unconfirmed ones keeps pool
  // outputs from being taken for chain outputs.
  if (confirmed) record_outputs(seen, tx, txid, height, is_coinbase(tx));
}

void classify_mempool_transaction(const ActivityContext& context, const SeenOutputs& seen, const Transaction& tx,
                                  std::uint32_t time, std::vector<ActivityEntry>& out) {
  // The height 0 is a filler: with `confirmed` false the entry gets no height and sorts above the
  // blocks.
  append_entry(context, seen, tx, transaction_id(tx), false, 0, time, kMempoolStatus, out);
}

// The result depends on the entry's kind and height and on the context, so an entry can be stamped
// again when the tip moves, without its transaction.
void stamp_confirmed_entry(const ActivityContext& context, ActivityEntry& entry) {
  const std::uint32_t height = entry.height.value_or(0);
  entry.confirmations = confirmations_at(context.tip_height, height);
  if (entry.kind != "Mining") {
    entry.status = "Confirmed";
    return;
  }
  // With a maturity of 10, a reward at height 100 is "Immature" at tip 109 and "Matured" at tip
  // 110. The sum is made in 64 bits so that a large height or maturity cannot wrap to a low one.
  const std::uint64_t mature_at = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(height) + context.config.consensus.coinbase_maturity, kNoHeightKey);
  entry.status = context.tip_height < mature_at ? "Immature" : "Matured";
}

void sort_activity(std::vector<ActivityEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), later_first);
  // Has to follow the sort, because the removal compares neighbours only.
  drop_repeated_activity(entries);
}

// The first of a run of rows with the same txid and kind is kept. Rows that share a txid but
// differ in kind both stay.
void drop_repeated_activity(std::vector<ActivityEntry>& entries) {
  const auto repeated =
      std::unique(entries.begin(), entries.end(), [](const ActivityEntry& kept, const ActivityEntry& next) {
        return kept.txid == next.txid && kept.kind == next.kind;
      });
  entries.erase(repeated, entries.end());
}

}  // namespace dax::desktop
