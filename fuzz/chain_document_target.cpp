// Fuzz entry for the fast chain document reader: whatever it accepts, the
// exact reader must accept too and read into the same parts.
#include <cstdlib>
#include <optional>
#include <string_view>

#include "chain/chain_document_fast.hpp"
#include "store/chain_store.hpp"
#include "targets.hpp"

namespace dax::fuzz {

bool agrees_with_exact_reader(std::string_view text, const ChainDocumentParts& fast) {
  NodeConfig config;
  config.network.name = fast.network;
  Result<ChainState> exact = parse_chain_document(text, config);
  UtxoMap utxos;
  for (const auto& [outpoint, coin] : fast.utxos) {
    if (!utxos.emplace(outpoint, coin).second)
      return !exact.ok() && exact.error().message() == "duplicate persisted UTXO";
  }
  if (!exact.ok()) return false;
  const ChainState& state = exact.value();
  return state.network == fast.network && state.blocks == fast.blocks && state.mempool == fast.mempool &&
         state.utxos == utxos;
}

namespace {

bool same_reads(const std::optional<ChainDocumentParts>& a, const std::optional<ChainDocumentParts>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->network == b->network && a->blocks == b->blocks && a->utxos == b->utxos && a->mempool == b->mempool;
}

}  // namespace

void chain_document_fast(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fast = read_chain_document_fast(text);
  if (fast && !agrees_with_exact_reader(text, *fast)) std::abort();
  // Stretches far shorter than the elements cut after each one.
  if (!same_reads(read_chain_document_fast(text, 1), fast)) std::abort();
}

}  // namespace dax::fuzz
