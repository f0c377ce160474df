// The name registry, rebuilt from the blocks, and the name-service rules that
// block connection, templates and mempool admission apply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax {

struct KnsRecord {
  std::string name;               // canonical
  std::string owner;              // as the registering marker wrote it
  std::string protocol_address;   // the configured treasury at build time
  Hash256 txid{};                 // all zero for the reserved name
  std::uint64_t price_atoms = 0;  // under the configuration used to build
  std::uint32_t height = 0;
  friend bool operator==(const KnsRecord&, const KnsRecord&) = default;
};

using KnsRegistry = std::unordered_map<std::string, KnsRecord>;
// Names claimed by earlier transactions of the block or template being checked.
using NamesInBlock = std::unordered_set<std::string>;

// The registry of `blocks` (genesis first, index = height).
Result<KnsRegistry> build_kns_registry(const NodeConfig& config, std::span<const Block> blocks);

// The registry of an empty chain (the reserved name only, or nothing when the
// service is off); with `add_kns_block` it gives build_kns_registry block by
// block, which replay uses to stay linear.
Result<KnsRegistry> start_kns_registry(const NodeConfig& config);
// Adds the registrations of `block`, which sits at `height`, to a registry of
// the blocks below it; with `added`, the names added are appended to it (on
// a failure too, so the caller can take them back).
Status add_kns_block(KnsRegistry& registry, const Block& block, std::uint32_t height, const NodeConfig& config,
                     std::vector<std::string>* added = nullptr);

Status check_kns_transaction(const Transaction& tx, std::uint32_t height, const KnsRegistry& registry,
                             NamesInBlock& names_in_block, const NodeConfig& config);

// The block hook, given the registry of the chain before the block.
Status check_block_kns_with_registry(const std::vector<Transaction>& transactions, const KnsRegistry& registry_before,
                                     std::uint32_t height, const NodeConfig& config);
// The block hook: builds the registry of `blocks`, then checks.
Status check_block_kns(const std::vector<Transaction>& transactions, std::span<const Block> blocks,
                       std::uint32_t height, const NodeConfig& config);

Status check_kns_mempool_tx(const Transaction& tx, std::span<const Block> blocks, std::uint32_t height,
                            const NodeConfig& config);
// The same against the registry of the chain.
Status check_kns_mempool_tx(const Transaction& tx, const KnsRegistry& registry, std::uint32_t height,
                            const NodeConfig& config);

Result<std::optional<KnsRecord>> resolve_kns_name(const NodeConfig& config, std::span<const Block> blocks,
                                                  std::string_view name);
Result<std::vector<KnsRecord>> list_kns_names(const NodeConfig& config, std::span<const Block> blocks,
                                              std::string_view owner);
void sort_kns_records_by_name(std::vector<KnsRecord>& records);

}  // namespace dax
