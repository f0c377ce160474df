/*
 * Replays blocks in height order into a map from canonical name to its first claim, and checks new
 * transactions against that map. A registry starts with the reserved name and grows block by
 * block; order matters because later claims of a held name are ignored. Growing it does not look
 * at payment, so a block has to pass the checks before it is added. The checks read the registry
 * as it stood before the block, while a separate set of names catches conflicts inside the block.
 */
#include "names/kns_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "chain/serialize.hpp"
#include "names/kns_name.hpp"
#include "util/u128.hpp"
#include "wallet/address.hpp"

namespace dax {

Result<KnsRegistry> start_kns_registry(const NodeConfig& config) {
  KnsRegistry registry;
  // With the service off not even the reserved name exists.
  if (!config.kns.enabled) return registry;
  // Normalising puts the reserved name under the same key a user's spelling would reach, so it
  // reads as already registered. A configured name that does not normalise makes every registry
  // build fail while the service is on.
  std::string reserved = DAX_TRY(normalize_kns_name(config.kns.protocol_name, config.kns.max_label_chars));
  // The record copies the name first, because the next line moves it into the key.
  KnsRecord record{reserved, config.kns.protocol_address, config.kns.protocol_address, Hash256{}, 0, 0};
  registry.emplace(std::move(reserved), std::move(record));
  return registry;
}

Status add_kns_block(KnsRegistry& registry, const Block& block, std::uint32_t height, const NodeConfig& config,
                     std::vector<std::string>* added) {
  if (!config.kns.enabled || height == 0 || height < config.kns.activation_height) return success();
  // Payment, marker value and count were enforced when the block was connected;
  // only the first claim of a name counts.
  for (std::size_t t = 1; t < block.transactions.size(); ++t) {
    const Transaction& tx = block.transactions[t];
    // Filled at the first new name, so a transaction that adds none never has its id computed, and
    // one that adds several computes it once.
    std::optional<Hash256> txid;
    for (auto& marker : collect_kns_registrations(tx.outputs, config)) {
      if (registry.contains(marker.name)) continue;
      const std::uint64_t price = DAX_TRY(kns_price(config, marker.name));
      if (!txid) txid = transaction_id(tx);
      // The name is copied, not moved, since the two lines below still need it.
      KnsRecord record{marker.name, std::move(marker.owner), config.kns.protocol_address, *txid, price, height};
      // Names are noted as they go in, so if pricing fails at a later marker the caller still
      // knows which earlier ones to take back.
      if (added != nullptr) added->push_back(marker.name);
      registry.emplace(std::move(marker.name), std::move(record));
    }
  }
  return success();
}

// The index serves as the height, so the span has to start at genesis; a slice from the middle
// would shift activation and the recorded heights. An empty or genesis-only span gives just the
// starting registry.
Result<KnsRegistry> build_kns_registry(const NodeConfig& config, std::span<const Block> blocks) {
  KnsRegistry registry = DAX_TRY(start_kns_registry(config));
  for (std::size_t i = 1; i < blocks.size(); ++i)
    DAX_TRY_STATUS(add_kns_block(registry, blocks[i], static_cast<std::uint32_t>(i), config));
  return registry;
}

// The tests run from cheap to costly, and the first failure decides the message. On the way
// names_in_block may gain the marker's name, so one set must serve a whole block and a fresh one
// each separate check.
Status check_kns_transaction(const Transaction& tx, std::uint32_t height, const KnsRegistry& registry,
                             NamesInBlock& names_in_block, const NodeConfig& config) {
  const auto markers = collect_kns_registrations(tx.outputs, config);
  // Transactions without a well-formed marker pass here, even with the service off or before
  // activation.
  if (markers.empty()) return success();
  if (!config.kns.enabled || height < config.kns.activation_height)
    return Error(fmt::format("KNS transaction before activation height {}", config.kns.activation_height));
  if (is_coinbase(tx)) return Error("coinbase cannot register KNS names");
  if (markers.size() > 1) return Error("a transaction may register exactly one KNS name");
  const KnsRegistration& marker = markers.front();
  if (marker.output_value != config.kns.marker_output_atoms)
    return Error(fmt::format("KNS marker output must be exactly {} atom(s)", config.kns.marker_output_atoms));
  if (registry.contains(marker.name)) return Error(fmt::format("KNS name already registered: {}", marker.name));
  // The claim holds its place in the block even if the payment below fails.
  if (!names_in_block.insert(marker.name).second)
    return Error(fmt::format("duplicate KNS name in block: {}", marker.name));

  const std::uint64_t price = DAX_TRY(kns_price(config, marker.name));
  const Address protocol =
      DAX_TRY(decode_address_for_network(config.kns.protocol_address, config.network.address_prefix));
  // Payment is recognised by exact script bytes, so only outputs of this form to the treasury
  // count.
  const Bytes protocol_script = p2pkh_script_for_address(protocol);
  // Wide, so an unbounded output total still cannot wrap.
  u128 paid = 0;
  // Several outputs may pay together: for a price of 100, treasury outputs of 60 and 50 add up to
  // 110 and pass, as overpaying is allowed.
  for (const TxOut& out : tx.outputs)
    if (out.script_pubkey == protocol_script) paid += out.value;
  if (paid >= price) return success();
  // From here paid is below price, which fits 64 bits, so narrowing it for the message loses
  // nothing.
  if (price > DAX_CAP_ATOMS || paid > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
  return Error(fmt::format("KNS underpayment for {}: need {} DAX, paid {} DAX", marker.name, format_coin_amount(price),
                           format_coin_amount(static_cast<std::uint64_t>(paid))));
}

// The first transaction is skipped, as in add_kns_block, so a marker there neither fails the block
// nor registers a name. registry_before must not hold this block's own claims, or each would be
// refused as already registered.
Status check_block_kns_with_registry(const std::vector<Transaction>& transactions, const KnsRegistry& registry_before,
                                     std::uint32_t height, const NodeConfig& config) {
  if (transactions.size() < 2) return success();
  // Shared by the whole loop: if two transactions claim "alice.dax", the second is the duplicate.
  NamesInBlock names_in_block;
  for (std::size_t t = 1; t < transactions.size(); ++t)
    DAX_TRY_STATUS(check_kns_transaction(transactions[t], height, registry_before, names_in_block, config));
  return success();
}

Status check_block_kns(const std::vector<Transaction>& transactions, std::span<const Block> blocks,
                       std::uint32_t height, const NodeConfig& config) {
  // Built even for a coinbase-only block, so a registry error rejects it too.
  const KnsRegistry registry = DAX_TRY(build_kns_registry(config, blocks));
  return check_block_kns_with_registry(transactions, registry, height, config);
}

// Walks the whole chain on each call; a caller that already holds the registry can use the
// overload below.
Status check_kns_mempool_tx(const Transaction& tx, std::span<const Block> blocks, std::uint32_t height,
                            const NodeConfig& config) {
  const KnsRegistry registry = DAX_TRY(build_kns_registry(config, blocks));
  return check_kns_mempool_tx(tx, registry, height, config);
}

Status check_kns_mempool_tx(const Transaction& tx, const KnsRegistry& registry, std::uint32_t height,
                            const NodeConfig& config) {
  // Pending claims do not see each other; the block hook settles duplicates.
  NamesInBlock names_in_block;
  return check_kns_transaction(tx, height, registry, names_in_block, config);
}

// There are two kinds of "no": an error for a malformed name or a failed build, and an empty
// optional for a valid name nobody holds.
Result<std::optional<KnsRecord>> resolve_kns_name(const NodeConfig& config, std::span<const Block> blocks,
                                                  std::string_view name) {
  const std::string canonical = DAX_TRY(normalize_kns_name(name, config.kns.max_label_chars));
  const KnsRegistry registry = DAX_TRY(build_kns_registry(config, blocks));
  const auto it = registry.find(canonical);
  if (it == registry.end()) return std::optional<KnsRecord>{};
  // A copy, because the registry ends with this call.
  return std::optional<KnsRecord>{it->second};
}

Result<std::vector<KnsRecord>> list_kns_names(const NodeConfig& config, std::span<const Block> blocks,
                                              std::string_view owner) {
  const KnsRegistry registry = DAX_TRY(build_kns_registry(config, blocks));
  std::vector<KnsRecord> records;
  // Owners are compared as exact text, with no trimming or decoding, so the caller must spell the
  // address as the marker did.
  for (const auto& [name, record] : registry)
    if (record.owner == owner) records.push_back(record);
  // The map iterates in no fixed order; sorting makes the list repeatable.
  sort_kns_records_by_name(records);
  return records;
}

// Plain byte order: "9.dax" comes before "a.dax", and "a.dax" before "a1.dax", since a dot sorts
// below digits.
void sort_kns_records_by_name(std::vector<KnsRecord>& records) {
  std::sort(records.begin(), records.end(), [](const KnsRecord& a, const KnsRecord& b) { return a.name < b.name; });
}

}  // namespace dax
