#include <optional>

#include "chain/chain_document_fast.hpp"
#include "store/chain_document_internal.hpp"
#include "store/chain_store.hpp"
#include "store/chain_store_internal.hpp"
#include "util/text.hpp"

// The read of the chain document: the fast reader for the writer's own form,
// the exact reader for anything it refuses.
namespace dax {
namespace {

using chain_document_detail::parse_exact;
using chain_document_detail::state_from;

// The writer's own form at the fast parser's speed; nothing when the text is
// any other or has a fault, which the exact reader then names.
std::optional<Result<ChainState>> parse_fast(std::string_view text, const NodeConfig& config) {
  auto fast = read_chain_document_fast(text);
  if (!fast) return std::nullopt;
  if (fast->network != config.network.name) return Result<ChainState>(Error("network mismatch"));
  ChainState state = state_from(std::move(fast->network), std::move(fast->blocks), std::move(fast->mempool));
  state.utxos.reserve(fast->utxos.size());
  for (auto& [outpoint, coin] : fast->utxos)
    if (!state.utxos.emplace(outpoint, std::move(coin)).second)
      return Result<ChainState>(Error("duplicate persisted UTXO"));
  return Result<ChainState>(std::move(state));
}

}  // namespace

Result<ChainState> parse_chain_document(std::string_view text, const NodeConfig& config) {
  if (auto fast = parse_fast(text, config)) return std::move(*fast);
  return parse_exact(text, config);
}

namespace chain_store_detail {

Result<ChainState> parse_chain_file_text(std::string_view text, const NodeConfig& config) {
  // The fast parser checks every byte is UTF-8 before it gives anything, so
  // only text it refuses needs the check of its own.
  ChainLoadRoad& road = chain_store_engine().last_road;
  road.from = ChainLoadRoad::From::FastRead;
  if (auto fast = parse_fast(text, config)) return std::move(*fast);
  road.from = ChainLoadRoad::From::ExactRead;
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  return parse_exact(text, config);
}

}  // namespace chain_store_detail

}  // namespace dax
