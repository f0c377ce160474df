#include "consensus/chain_adoption.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "asset/mur.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation_internal.hpp"
#include "names/kns_registry.hpp"

namespace dax {

namespace {

// Signatures queued while a chain is connected are verified in batches of
// this size, so memory stays bounded and the cores stay busy.
constexpr std::size_t kSignatureBatchSize = 2048;

// Connects chain[start..] (start >= 1) onto `utxos` and `derived`, which hold
// what the blocks below `start` leave; with `undo`, the undo of each block is
// appended to it. The first error, in block and rule order, is returned.
Status connect_blocks(const ChainBlocks& chain, std::size_t start, UtxoView& utxos, ChainDerived& derived,
                      const NodeConfig& config, const Clock& clock,
                      std::vector<std::shared_ptr<const BlockUndo>>* undo) {
  // The checks point into `chain`, which outlives `verifying`.
  SignatureBatch batch;
  OverlappedSignatureBatch verifying;
  for (std::size_t i = start; i < chain.size(); ++i) {
    BlockUndo block_undo;
    auto connected = connect_block_to(chain[i], chain.first(i), static_cast<std::uint32_t>(i), utxos, derived, config,
                                      clock, &batch, undo != nullptr ? &block_undo : nullptr);
    if (!connected.ok()) {
      // A queued signature lies before the failure, so its failure comes first.
      if (!verifying.hand_off(batch) || !verifying.finish()) return Error(kSignatureFailed);
      return std::move(connected).error();
    }
    if (undo != nullptr) undo->push_back(std::make_shared<const BlockUndo>(std::move(block_undo)));
    if (batch.size() >= kSignatureBatchSize && !verifying.hand_off(batch)) return Error(kSignatureFailed);
  }
  if (!verifying.hand_off(batch) || !verifying.finish()) return Error(kSignatureFailed);
  return success();
}

// Connects blocks[start..] onto `map`, which holds the outputs of the blocks
// below `start` (at least genesis).
Status connect_chain_from(std::span<const Block> blocks, std::size_t start, UtxoMap& map, const NodeConfig& config,
                          const Clock& clock) {
  start = std::max<std::size_t>(start, 1);
  ChainDerived derived = build_chain_derived(config, blocks.first(start));
  UtxoMapView view(map);
  return connect_blocks(ChainBlocks(blocks), start, view, derived, config, clock, nullptr);
}

bool same_utxos(const UtxoMap& rebuilt, const UtxoMap& stored) {
  if (rebuilt.size() != stored.size()) return false;
  for (const auto& [outpoint, coin] : rebuilt) {
    auto it = stored.find(outpoint);
    if (it == stored.end() || !(it->second == coin)) return false;
  }
  return true;
}

// A replay from genesis (blocks[0], already checked) and the cache it leaves,
// undo included.
struct Replay {
  UtxoMap utxos;
  std::unique_ptr<ChainCache> cache;
};

Result<Replay> replay_with_undo(std::span<const Block> blocks, const NodeConfig& config, const Clock& clock) {
  Replay replay;
  replay.cache = std::make_unique<ChainCache>();
  ChainCache& cache = *replay.cache;
  cache.settings = consensus_settings_key(config);
  cache.derived = build_chain_derived(config, blocks.first(1));
  cache.undo.reserve(blocks.size());
  cache.undo.push_back(std::make_shared<const BlockUndo>());
  UtxoMapView view(replay.utxos);
  DAX_TRY_STATUS(connect_blocks(ChainBlocks(blocks), 1, view, cache.derived, config, clock, &cache.undo));
  cache.latest_time.reserve(blocks.size());
  cache.latest_time.push_back(0);
  for (std::size_t i = 1; i < blocks.size(); ++i)
    cache.latest_time.push_back(std::max(cache.latest_time.back(), blocks[i].header.time));
  return replay;
}

// A clock no block time lies ahead of.
const Clock& any_time_clock() {
  static const FixedClock clock(std::numeric_limits<std::int64_t>::max());
  return clock;
}

// The state's cache with the undo of its blocks, which a chain that did not
// come from validation gets by one replay of its own (the clock rule left to
// each candidate). Null when the chain does not pass; that is not tried again.
ChainCache* cache_with_undo(ChainState& state, const NodeConfig& config) {
  ChainCache& cache = refreshed_chain_cache(state, config);
  if (cache.has_undo()) return &cache;
  if (cache.replay_failed) return nullptr;
  cache.replay_failed = true;
  auto genesis = build_genesis_block(config);
  if (!genesis.ok() || state.blocks.empty() || !(state.blocks[0] == genesis.value())) return nullptr;
  auto replay = replay_with_undo(state.blocks, config, any_time_clock());
  if (!replay.ok() || !same_utxos(replay.value().utxos, state.utxos)) return nullptr;
  std::unique_ptr<ChainCache> rebuilt = std::move(replay.value().cache);
  rebuilt->pool = std::move(cache.pool);
  stamp_chain_cache(*rebuilt, state);
  state.cache.reset(std::move(rebuilt));
  return chain_cache_of(state);
}

// Whether the blocks below `shared` still pass the future-time rule at the
// clock's time; every other rule held for them already.
bool shared_blocks_pass_clock(const ChainCache& cache, std::size_t shared, const NodeConfig& config,
                              const Clock& clock) {
  std::uint64_t limit = static_cast<std::uint64_t>(saturated_unix_time(clock)) + config.consensus.max_future_time_secs;
  limit = std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max());
  return cache.latest_time[shared - 1] <= limit;
}

struct ChainRank {
  ChainWork work;
  std::uint32_t height = 0;
  Hash256 tip{};
};

// More work wins; ties are broken by height, then by the flag or the smaller
// tip text.
bool candidate_wins(const ChainRank& candidate, const ChainRank& current, bool prefer_candidate_on_tie) {
  if (candidate.work != current.work) return candidate.work > current.work;
  if (candidate.height != current.height) return candidate.height > current.height;
  // The hex texts of two hashes order as their bytes do.
  if (candidate.tip == current.tip) return false;
  return prefer_candidate_on_tie || candidate.tip < current.tip;
}

// What goes back to the pool after a switch of branch: the payments of the
// abandoned blocks (above `fork`, in block order), then the old pool. The
// refill refuses what the winning branch settled otherwise.
std::vector<Transaction> pool_after_switch(std::vector<Block>& old_blocks, std::size_t fork,
                                           std::vector<Transaction> old_pool) {
  std::vector<Transaction> offered;
  for (std::size_t h = std::max<std::size_t>(fork, 1); h < old_blocks.size(); ++h) {
    auto& txs = old_blocks[h].transactions;
    if (txs.size() > 1)
      offered.insert(offered.end(), std::make_move_iterator(txs.begin() + 1), std::make_move_iterator(txs.end()));
  }
  offered.insert(offered.end(), std::make_move_iterator(old_pool.begin()), std::make_move_iterator(old_pool.end()));
  return offered;
}

std::size_t shared_prefix_length(const std::vector<Block>& a, const std::vector<Block>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

Result<bool> adopt_replayed_candidate(ChainState& current, std::vector<Block> candidate_blocks,
                                      const NodeConfig& config, bool prefer_candidate_on_tie, const Clock& clock) {
  ChainState candidate = DAX_TRY(build_candidate_chain(std::move(candidate_blocks), config, clock));
  ChainRank rank_candidate{DAX_TRY(chain_work(candidate.blocks)), tip_height(candidate), tip_hash(candidate)};
  ChainRank rank_current{DAX_TRY(chain_work(current.blocks)), tip_height(current), tip_hash(current)};
  if (!candidate_wins(rank_candidate, rank_current, prefer_candidate_on_tie)) return false;
  const std::size_t fork = shared_prefix_length(current.blocks, candidate.blocks);
  std::vector<Transaction> offered = pool_after_switch(current.blocks, fork, std::move(current.mempool));
  current = std::move(candidate);
  refill_mempool(current, std::move(offered), config);
  return true;
}

}  // namespace

Status verify_chain_replay(const ChainState& state, const NodeConfig& config, const Clock& clock) {
  Block genesis = DAX_TRY(build_genesis_block(config));
  if (state.blocks.empty() || !(state.blocks[0] == genesis)) return Error("genesis mismatch");
  UtxoMap map;
  DAX_TRY_STATUS(connect_chain_from(state.blocks, 1, map, config, clock));
  if (!same_utxos(map, state.utxos)) return Error("UTXO mismatch after replay");
  return success();
}

Status verify_chain_extension(const ChainState& validated, const ChainState& state, const NodeConfig& config,
                              const Clock& clock) {
  const std::size_t start = validated.blocks.size();
  if (start == 0 || state.blocks.size() < start ||
      !std::equal(validated.blocks.begin(), validated.blocks.end(), state.blocks.begin()))
    return Error("not an extension of the validated chain");
  // No block to connect (a saved pool change): the outputs alone can differ.
  if (state.blocks.size() == start) {
    if (!same_utxos(validated.utxos, state.utxos)) return Error("UTXO mismatch after replay");
    return success();
  }
  // The added blocks go onto a layer over the validated outputs, from the
  // registry and ledger the validated state carries when it still describes
  // it: no copy of the outputs, no rebuild from genesis.
  const ChainCache* kept = current_chain_cache(validated, config);
  ChainDerived derived = kept != nullptr ? kept->derived : build_chain_derived(config, validated.blocks);
  const ConstUtxoMapView base(validated.utxos);
  UtxoOverlay utxos(base);
  DAX_TRY_STATUS(connect_blocks(ChainBlocks(state.blocks), start, utxos, derived, config, clock, nullptr));
  if (utxos.size_over(validated.utxos.size()) != state.utxos.size()) return Error("UTXO mismatch after replay");
  for (const auto& [outpoint, coin] : state.utxos) {
    const CoinRecord* found = utxos.find(outpoint);
    if (found == nullptr || !(*found == coin)) return Error("UTXO mismatch after replay");
  }
  return success();
}

Result<ChainState> build_candidate_chain(std::vector<Block> blocks, const NodeConfig& config, const Clock& clock) {
  if (blocks.empty()) return Error("empty candidate chain");
  Block genesis = DAX_TRY(build_genesis_block(config));
  if (!(blocks[0] == genesis)) return Error("genesis mismatch");
  Replay replay = DAX_TRY(replay_with_undo(blocks, config, clock));
  ChainState state;
  state.network = config.network.name;
  state.utxos = std::move(replay.utxos);
  state.blocks = std::move(blocks);
  stamp_chain_cache(*replay.cache, state);
  state.cache.reset(std::move(replay.cache));
  return state;
}

Result<bool> try_adopt_chain(ChainState& current, std::vector<Block> candidate_blocks, const NodeConfig& config,
                             bool prefer_candidate_on_tie, const Clock& clock) {
  const std::size_t shared = shared_prefix_length(current.blocks, candidate_blocks);
  if (shared == 0)
    return adopt_replayed_candidate(current, std::move(candidate_blocks), config, prefer_candidate_on_tie, clock);
  candidate_blocks.erase(candidate_blocks.begin(), candidate_blocks.begin() + static_cast<std::ptrdiff_t>(shared));
  return try_adopt_chain_above(current, shared, std::move(candidate_blocks), config, prefer_candidate_on_tie, clock);
}

Result<bool> try_adopt_chain_above(ChainState& current, std::size_t shared, std::vector<Block> blocks_above,
                                   const NodeConfig& config, bool prefer_candidate_on_tie, const Clock& clock) {
  shared = std::min(shared, current.blocks.size());
  if (shared == 0)
    return adopt_replayed_candidate(current, std::move(blocks_above), config, prefer_candidate_on_tie, clock);
  ChainCache* cache = cache_with_undo(current, config);
  if (cache == nullptr || !shared_blocks_pass_clock(*cache, shared, config, clock)) {
    std::vector<Block> whole(current.blocks.begin(), current.blocks.begin() + static_cast<std::ptrdiff_t>(shared));
    whole.insert(whole.end(), std::make_move_iterator(blocks_above.begin()),
                 std::make_move_iterator(blocks_above.end()));
    return adopt_replayed_candidate(current, std::move(whole), config, prefer_candidate_on_tie, clock);
  }

  // The candidate's state at the fork point: the current one with the blocks
  // above it taken off, in a layer over the current outputs.
  const auto below = std::span<const Block>(current.blocks).first(shared);
  const ConstUtxoMapView base(current.utxos);
  UtxoOverlay utxos(base);
  ChainDerived derived = cache->derived;
  for (std::size_t h = current.blocks.size(); h-- > shared;)
    disconnect_block(current.blocks[h], *cache->undo[h], utxos, derived);
  std::vector<std::shared_ptr<const BlockUndo>> undo;
  undo.reserve(blocks_above.size());
  DAX_TRY_STATUS(connect_blocks(ChainBlocks(below, blocks_above), shared, utxos, derived, config, clock, &undo));

  // The shared blocks add the same work to both chains, and had their bits
  // checked, all but genesis, whose error comes first as in a whole count.
  (void)DAX_TRY(chain_work(below.first(1)));
  const ChainRank rank_candidate{
      DAX_TRY(chain_work(blocks_above)), static_cast<std::uint32_t>(shared + blocks_above.size() - 1),
      blocks_above.empty() ? block_header_hash(below.back().header) : block_header_hash(blocks_above.back().header)};
  const ChainRank rank_current{DAX_TRY(chain_work(std::span<const Block>(current.blocks).subspan(shared))),
                               tip_height(current), tip_hash(current)};
  if (!candidate_wins(rank_candidate, rank_current, prefer_candidate_on_tie)) return false;

  std::move(utxos).commit(current.utxos);
  std::vector<Transaction> offered = pool_after_switch(current.blocks, shared, std::move(current.mempool));
  current.network = config.network.name;
  current.blocks.erase(current.blocks.begin() + static_cast<std::ptrdiff_t>(shared), current.blocks.end());
  cache->undo.erase(cache->undo.begin() + static_cast<std::ptrdiff_t>(shared), cache->undo.end());
  cache->latest_time.resize(shared);
  for (Block& block : blocks_above) {
    cache->latest_time.push_back(std::max(cache->latest_time.back(), block.header.time));
    current.blocks.push_back(std::move(block));
  }
  for (auto& block_undo : undo) cache->undo.push_back(std::move(block_undo));
  cache->derived = std::move(derived);
  cache->pool.reset();
  stamp_chain_cache(*cache, current);
  refill_mempool(current, std::move(offered), config);
  return true;
}

}  // namespace dax
