// A node that takes in one relayed block: the time from the block's arrival
// to its chain saved in "chain.json", against one write of the same file.
//
// The chain is "chain.json" of DAX_SAVE_BENCH_CHAIN_DIR when set (a long
// chain made by dax_make_chain, copied, never written), else a generated
// one of 3,000 blocks. The node has loaded the file and saved one block
// before the timed blocks, as a running node has.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_config.hpp"
#include "chain/chain_state.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "chain_generator.hpp"
#include "consensus/block_template.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/validation.hpp"
#include "crypto/hash.hpp"
#include "p2p/state/node_shared.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "wallet/address.hpp"

namespace dax::bench {
namespace {

NodeConfig node_config() {
  NodeConfig c = regtest_bench_config();
  c.node.data_dir = (std::filesystem::temp_directory_path() / "dax-bench-node-save").string();
  return c;
}

// A scratch data directory holding the long chain.
void stage_chain(const NodeConfig& config) {
  std::filesystem::remove_all(config.node.data_dir);
  std::filesystem::create_directories(config.node.data_dir);
  const std::string target = config.node.data_dir + "/chain.json";
  if (const char* dir = std::getenv("DAX_SAVE_BENCH_CHAIN_DIR")) {
    std::filesystem::copy_file(std::filesystem::path(dir) / "chain.json", target);
    return;
  }
  auto made = generate_chain(config, 3000);
  if (!made.ok() || !write_chain_file(target, made.value().state).ok()) std::abort();
}

// The relayed block, connected as a peer session does: onto the node's state
// under the chain lock, then merged with the file and saved.
void take_block(p2p::SharedChain& chain, const NodeConfig& config, Block block) {
  auto changed = chain.change(config, [&](ChainState& state) -> Result<bool> {
    const std::size_t height = state.blocks.size();
    std::vector<Block> above{std::move(block)};
    return try_adopt_chain_above(state, height, std::move(above), config, false);
  });
  if (!changed.ok()) {
    std::fprintf(stderr, "block not taken: %s\n", changed.error().chain().c_str());
    std::abort();
  }
}

// A coinbase-only block on the node's tip; past the last halving a block
// with no fees pays nobody.
Block next_block(p2p::SharedChain& chain, const NodeConfig& config) {
  Block block;
  Status made = chain.read([&](const ChainState& state) -> Status {
    const std::vector<Block>& below = state.blocks;
    const auto height = static_cast<std::uint32_t>(below.size());
    const SecretKey secret = sha256(as_bytes("node save bench payee"));
    const Address payee = address_from_public_key(config.network.address_prefix, *public_key_from_secret(secret));
    const std::uint64_t subsidy = block_subsidy(height, config);
    block.transactions.push_back(DAX_TRY(build_coinbase_transaction(height, subsidy, payee, height)));
    if (subsidy == 0) block.transactions[0].outputs.clear();
    block.header.version = config.consensus.version;
    block.header.prev_block_hash = block_header_hash(below.back().header);
    block.header.bits = DAX_TRY(next_block_bits(config, below, below.size(), height));
    block.header.time = below.back().header.time + 1;
    block.header.merkle_root = merkle_root(std::vector<Hash256>{transaction_id(block.transactions[0])});
    while (!DAX_TRY(check_proof_of_work(block.header))) ++block.header.nonce;
    return success();
  });
  if (!made.ok()) std::abort();
  return block;
}

void BM_NodeSavesRelayedBlock(benchmark::State& st) {
  const NodeConfig config = node_config();
  stage_chain(config);
  auto loaded = load_chain_state(config);
  if (!loaded.ok()) {
    std::fprintf(stderr, "load: %s\n", loaded.error().chain().c_str());
    std::abort();
  }
  p2p::SharedChain chain;
  chain.replace(std::move(loaded).value());
  take_block(chain, config, next_block(chain, config));
  for (auto _ : st) {
    st.PauseTiming();
    Block block = next_block(chain, config);
    st.ResumeTiming();
    take_block(chain, config, std::move(block));
  }
  const std::string path = config.node.data_dir + "/chain.json";
  st.counters["file_MB"] = static_cast<double>(platform::file_status(path).value().size) / 1e6;
}

// One write of the same file: the document built and written in place of the old.
void BM_WriteChainFileOnce(benchmark::State& st) {
  const NodeConfig config = node_config();
  stage_chain(config);
  auto loaded = load_chain_state(config);
  if (!loaded.ok()) std::abort();
  const std::string path = config.node.data_dir + "/chain.json";
  for (auto _ : st) {
    if (!write_chain_file(path, loaded.value()).ok()) std::abort();
  }
  st.counters["file_MB"] = static_cast<double>(platform::file_status(path).value().size) / 1e6;
}

BENCHMARK(BM_WriteChainFileOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NodeSavesRelayedBlock)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace dax::bench
