#include "chain/chain_state.hpp"

#include <algorithm>

#include "asset/mur.hpp"
#include "chain/mempool.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "chain/validation_internal.hpp"
#include "names/kns_registry.hpp"

namespace dax {

Result<Block> build_genesis_block(const NodeConfig& config) {
  std::uint32_t bits = DAX_TRY(parse_compact_bits_text(config.consensus.genesis_bits));
  Transaction coinbase;
  coinbase.version = 1;
  TxIn input;
  input.previous_output = null_outpoint();
  std::string script = "DAX genesis:" + config.network.name;
  input.signature_script.assign(script.begin(), script.end());
  input.sequence = 0xFFFFFFFF;
  coinbase.inputs.push_back(std::move(input));
  coinbase.locktime = 0;

  Block genesis;
  genesis.header.version = config.consensus.version;
  genesis.header.merkle_root = transaction_id(coinbase);
  genesis.header.time = config.consensus.genesis_time;
  genesis.header.bits = bits;
  genesis.header.nonce = config.consensus.genesis_nonce;
  genesis.transactions.push_back(std::move(coinbase));
  return genesis;
}

Result<ChainState> new_chain_state(const NodeConfig& config) {
  Block genesis = DAX_TRY(build_genesis_block(config));
  ChainState state;
  state.network = config.network.name;
  state.blocks.push_back(std::move(genesis));
  return state;
}

std::uint32_t tip_height(const ChainState& state) {
  return state.blocks.empty() ? 0 : static_cast<std::uint32_t>(state.blocks.size() - 1);
}

Hash256 tip_hash(const ChainState& state) {
  return state.blocks.empty() ? Hash256{} : block_header_hash(state.blocks.back().header);
}

namespace {

// Signatures queued while a chain is connected are verified in batches of
// this size, so memory stays bounded and the cores stay busy.
constexpr std::size_t kSignatureBatchSize = 4096;

// Connects blocks[1..] to `map` (the unspent outputs of the genesis block
// alone, i.e. empty). The first error, in block and rule order, is returned.
// Connects blocks[start..] onto `map`, which holds the outputs of the blocks
// below `start` (at least genesis).
Status connect_chain_from(std::span<const Block> blocks, std::size_t start, UtxoMap& map, const NodeConfig& config,
                          const Clock& clock) {
  ChainDerived derived = build_chain_derived(config, blocks.first(std::max<std::size_t>(start, 1)));
  UtxoMapView view(map);
  SignatureBatch batch;
  for (std::size_t i = std::max<std::size_t>(start, 1); i < blocks.size(); ++i) {
    auto connected = connect_block_to(blocks[i], blocks.first(i), static_cast<std::uint32_t>(i), view, derived,
                                      config, clock, &batch, nullptr);
    if (!connected.ok()) {
      // A queued signature lies before the failure, so its failure comes first.
      if (!batch.verify_all()) return Error(kSignatureFailed);
      return std::move(connected).error();
    }
    if (batch.size() >= kSignatureBatchSize && !batch.verify_all()) return Error(kSignatureFailed);
  }
  if (!batch.verify_all()) return Error(kSignatureFailed);
  return success();
}

Status connect_chain_from_genesis(std::span<const Block> blocks, UtxoMap& map, const NodeConfig& config,
                                  const Clock& clock) {
  return connect_chain_from(blocks, 1, map, config, clock);
}

bool same_utxos(const UtxoMap& rebuilt, const UtxoMap& stored) {
  if (rebuilt.size() != stored.size()) return false;
  for (const auto& [outpoint, coin] : rebuilt) {
    auto it = stored.find(outpoint);
    if (it == stored.end() || !(it->second == coin)) return false;
  }
  return true;
}

}  // namespace

Status verify_chain_replay(const ChainState& state, const NodeConfig& config, const Clock& clock) {
  Block genesis = DAX_TRY(build_genesis_block(config));
  if (state.blocks.empty() || !(state.blocks[0] == genesis)) return Error("genesis mismatch");
  UtxoMap map;
  DAX_TRY_STATUS(connect_chain_from_genesis(state.blocks, map, config, clock));
  if (!same_utxos(map, state.utxos)) return Error("UTXO mismatch after replay");
  return success();
}

Status verify_chain_extension(const ChainState& validated, const ChainState& state, const NodeConfig& config,
                              const Clock& clock) {
  const std::size_t start = validated.blocks.size();
  if (start == 0 || state.blocks.size() < start ||
      !std::equal(validated.blocks.begin(), validated.blocks.end(), state.blocks.begin()))
    return Error("not an extension of the validated chain");
  UtxoMap map = validated.utxos;
  DAX_TRY_STATUS(connect_chain_from(state.blocks, start, map, config, clock));
  if (!same_utxos(map, state.utxos)) return Error("UTXO mismatch after replay");
  return success();
}

Result<ChainState> build_candidate_chain(std::vector<Block> blocks, const NodeConfig& config, const Clock& clock) {
  if (blocks.empty()) return Error("empty candidate chain");
  Block genesis = DAX_TRY(build_genesis_block(config));
  if (!(blocks[0] == genesis)) return Error("genesis mismatch");
  ChainState state;
  state.network = config.network.name;
  DAX_TRY_STATUS(connect_chain_from_genesis(blocks, state.utxos, config, clock));
  state.blocks = std::move(blocks);
  return state;
}

Result<bool> try_adopt_chain(ChainState& current, std::vector<Block> candidate_blocks, const NodeConfig& config,
                             bool prefer_candidate_on_tie, const Clock& clock) {
  ChainState candidate = DAX_TRY(build_candidate_chain(std::move(candidate_blocks), config, clock));
  ChainWork work_candidate = DAX_TRY(chain_work(candidate.blocks));
  ChainWork work_current = DAX_TRY(chain_work(current.blocks));

  bool adopt = false;
  if (work_candidate > work_current) {
    adopt = true;
  } else if (work_candidate == work_current) {
    std::uint32_t h_candidate = tip_height(candidate);
    std::uint32_t h_current = tip_height(current);
    if (h_candidate > h_current) {
      adopt = true;
    } else if (h_candidate == h_current) {
      // The hex texts of two hashes order as their bytes do.
      Hash256 t_candidate = tip_hash(candidate);
      Hash256 t_current = tip_hash(current);
      if (t_candidate != t_current) adopt = prefer_candidate_on_tie || t_candidate < t_current;
    }
  }
  if (!adopt) return false;

  const auto spend_height = static_cast<std::uint32_t>(candidate.blocks.size());
  std::vector<Transaction> kept;
  for (const Transaction& tx : current.mempool) {
    ConstUtxoMapView view(candidate.utxos);
    if (!check_transaction_inputs(tx, view, spend_height, config.consensus.max_money_atoms,
                                  config.consensus.coinbase_maturity)
             .ok())
      continue;
    if (!check_kns_mempool_tx(tx, candidate.blocks, spend_height, config).ok()) continue;
    if (!check_mur_mempool_tx(tx, candidate, spend_height, config).ok()) continue;
    kept.push_back(tx);
  }
  current.network = std::move(candidate.network);
  current.blocks = std::move(candidate.blocks);
  current.utxos = std::move(candidate.utxos);
  current.mempool.clear();
  for (Transaction& tx : kept) (void)accept_to_mempool(current, std::move(tx), config);
  return true;
}

}  // namespace dax
