// What one-shot exchanges and a node's catching up cost on the wire and in
// time on long chains: light chains (coinbase only) of 16,000 and 64,000
// blocks and a heavy one (six signed payments a block) of 16,000, each
// served by a library node on loopback behind a counting forwarder.
//
// The one-shot commands run as daxd processes, so that a figure holds the
// loads a command makes: the program named by DAX_EXCHANGE_DAXD, else
// build/daxd of the source folder (give another build's daxd to compare).
// Chains are generated once and kept in bench_scratch_dir(); generating the
// heavy one takes minutes. Only the figures matter: each case runs once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_config.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "chain_generator.hpp"
#include "config/node_config.hpp"
#include "consensus/validation.hpp"
#include "counting_proxy.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "loopback_peer.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/exchange/session.hpp"
#include "p2p/state/node_shared.hpp"
#include "p2p/wire/wire_message.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "util/bytes.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

extern char** environ;

namespace dax::bench {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kLight16 = 0;
constexpr std::size_t kLight64 = 1;
constexpr std::size_t kHeavy16 = 2;

struct ChainKind {
  const char* name;
  std::size_t blocks;
  std::size_t payments;
};
constexpr ChainKind kKinds[] = {{"light", 16'000, 0}, {"light", 64'000, 0}, {"heavy", 16'000, 6}};

std::filesystem::path scratch() { return bench_scratch_dir(); }

// Regtest's subsidy is gone long before these heights, and a block of the
// coinbase alone must pay something: the subsidy halves far later here. The
// generator's heavy blocks claim less than this allows, so they stay valid.
NodeConfig base_config() {
  NodeConfig config = clone_node_config(regtest_bench_config());
  config.p2p.bootnodes.clear();
  config.consensus.subsidy_halving_interval = 10'000'000;
  return config;
}

// A light chain is kept under its own name; the heavy one is the
// generator's default and shared with the other benchmarks.
const ChainState& kind_chain(std::size_t kind) {
  static std::map<std::size_t, std::unique_ptr<ChainState>> chains;
  auto& held = chains[kind];
  if (held) return *held;
  const ChainKind& k = kKinds[kind];
  const NodeConfig config = base_config();
  if (k.payments > 0) {
    held = std::make_unique<ChainState>(cached_chain(config, k.blocks, scratch()));
    return *held;
  }
  const auto kept = scratch() / ("light-chain-" + std::to_string(k.blocks) + ".json");
  if (auto text = platform::read_file(kept.string()); text.ok()) {
    auto parsed = parse_chain_document(text.value(), config);
    if (parsed.ok() && parsed->blocks.size() == k.blocks) {
      held = std::make_unique<ChainState>(std::move(parsed).value());
      return *held;
    }
  }
  auto made = generate_chain(config, k.blocks, 50, 0);
  if (!made.ok()) std::abort();
  std::filesystem::create_directories(scratch());
  if (!write_chain_file(kept.string(), made->state).ok()) std::abort();
  held = std::make_unique<ChainState>(std::move(made).value().state);
  return *held;
}

// `count` blocks on `chain`; `shift` moves their times, so that two calls
// with different shifts make two branches.
ChainState extended(const ChainState& chain, int count, std::uint64_t shift) {
  const NodeConfig config = base_config();
  ChainState out = chain;
  for (int i = 0; i < count; ++i) {
    Block block = mine_next_block(config, out).value();
    block.header.time += shift;
    while (!check_proof_of_work(block.header).value()) ++block.header.nonce;
    if (!connect_block(out, std::move(block), config).ok()) std::abort();
  }
  return out;
}

std::size_t wire_size(const p2p::WireMessage& message) { return p2p::write_wire_message_json(message).size() + 1; }

std::string daxd_path() {
  if (const char* given = std::getenv("DAX_EXCHANGE_DAXD")) return given;
  return std::string(DAX_BENCH_SOURCE_DIR) + "/build/daxd";
}

// Runs a daxd command to its end; its pid is waited for. Gives the seconds.
double run_daxd(benchmark::State& st, const std::string& config_path, const std::vector<std::string>& words) {
  std::vector<std::string> args{daxd_path(), "--config", config_path};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = SteadyClock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    st.SkipWithError("daxd could not be started");
    return 0;
  }
  int status = 0;
  (void)waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) st.SkipWithError("the daxd command failed");
  return seconds;
}

// A client directory holding `chain` whose only peer is `proxy`; with the
// peer-to-peer section off when `p2p` is false.
std::unique_ptr<ClientDir> client_dir(const std::string& name, const std::string& peer, const ChainState& chain,
                                      bool p2p = true) {
  auto client = std::make_unique<ClientDir>(base_config(), (scratch() / name).string(), peer, chain);
  client->config.p2p.max_outbound_peers = 1;
  client->config.p2p.enabled = p2p;
  std::ofstream(client->config_path) << write_node_config_toml(client->config);
  return client;
}

// The bytes the forwarder passed both ways, once it has settled.
double wire_bytes(const CountingProxy& proxy) {
  std::this_thread::sleep_for(200ms);
  return static_cast<double>(proxy.to_peer() + proxy.from_peer());
}

void one_sync(benchmark::State& st, const ChainState& own, const ChainState& theirs, const std::string& name,
              double limit_bytes) {
  LoopbackPeer peer(base_config(), (scratch() / (name + "-peer")).string(), theirs);
  CountingProxy proxy(peer.addr());
  auto client = client_dir(name + "-client", proxy.addr(), own);
  double seconds = 0;
  double bytes = 0;
  for (auto _ : st) {
    proxy.reset();
    seconds = run_daxd(st, client->config_path, {"sync"});
    bytes = wire_bytes(proxy);
    st.SetIterationTime(seconds);
  }
  // Told rather than failed, so that a run against another build's daxd
  // still shows what it moved.
  auto stored = load_chain_state(client->config);
  st.counters["took_peer_tip"] = stored.ok() && tip_hash(*stored) == tip_hash(theirs) ? 1 : 0;
  st.counters["wire_kB"] = bytes / 1e3;
  st.counters["limit_kB"] = limit_bytes / 1e3;
}

// A sync against a peer on the same chain, beside one local load of it.
void BM_QuietSync(benchmark::State& st) {
  const ChainState& chain = kind_chain(static_cast<std::size_t>(st.range(0)));
  one_sync(st, chain, chain, "quiet", 64e3);
  auto client = client_dir("quiet-load", "127.0.0.1:1", chain);
  const auto start = SteadyClock::now();
  if (!load_chain_state(client->config).ok()) std::abort();
  st.counters["load_s"] = std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void BM_SyncOneBlockBehind(benchmark::State& st) {
  const ChainState& chain = kind_chain(static_cast<std::size_t>(st.range(0)));
  const ChainState ahead = extended(chain, 1, 0);
  const double block = static_cast<double>(wire_size(p2p::wire::Block{ahead.blocks.back()}));
  st.counters["block_B"] = block;
  one_sync(st, chain, ahead, "ahead", 4 * block + 64e3);
}

// Our chain ends in 5 blocks the peer's 6 other blocks outweigh.
void BM_SyncWinningForkFiveDeep(benchmark::State& st) {
  const ChainState& chain = kind_chain(static_cast<std::size_t>(st.range(0)));
  const ChainState own = extended(chain, 5, 0);
  const ChainState theirs = extended(chain, 6, 7);
  p2p::wire::Chain branch{
      static_cast<std::uint32_t>(chain.blocks.size()),
      {theirs.blocks.begin() + static_cast<std::ptrdiff_t>(chain.blocks.size()), theirs.blocks.end()}};
  const double branch_bytes = static_cast<double>(wire_size(branch));
  st.counters["branch_kB"] = branch_bytes / 1e3;
  one_sync(st, own, theirs, "fork", 4 * branch_bytes + 64e3);
}

// The benchmark chain's first key, which the generator pays; derived as the
// generator derives it.
void save_first_key_wallet(const NodeConfig& config) {
  const SecretKey secret = sha256(as_bytes(std::string("bench key 0")));
  const WalletFile wallet = wallet_of_key(config, secret);
  if (!save_wallet(config, wallet).ok()) std::abort();
}

// A command with one peer on the same chain, and with the peer-to-peer
// section off.
void command_with_and_without_peer(benchmark::State& st, const std::vector<std::string>& words) {
  const ChainState& chain = kind_chain(static_cast<std::size_t>(st.range(0)));
  LoopbackPeer peer(base_config(), (scratch() / "command-peer").string(), chain);
  CountingProxy proxy(peer.addr());
  double with_peer = 0;
  double without = 0;
  double bytes = 0;
  for (auto _ : st) {
    auto client = client_dir("command-client", proxy.addr(), chain);
    save_first_key_wallet(client->config);
    proxy.reset();
    with_peer = run_daxd(st, client->config_path, words);
    bytes = wire_bytes(proxy);
    auto alone = client_dir("command-alone", proxy.addr(), chain, false);
    save_first_key_wallet(alone->config);
    without = run_daxd(st, alone->config_path, words);
    st.SetIterationTime(with_peer);
  }
  st.counters["wire_kB"] = bytes / 1e3;
  st.counters["p2p_off_s"] = without;
  st.counters["ratio"] = without > 0 ? with_peer / without : 0;
}

void BM_SendWithOnePeer(benchmark::State& st) {
  const NodeConfig config = base_config();
  const SecretKey to = sha256(as_bytes(std::string("bench key 1")));
  const std::string recipient =
      fmt_address(address_from_public_key(config.network.address_prefix, *public_key_from_secret(to)));
  command_with_and_without_peer(st, {"send", recipient, "1"});
}

void BM_MineOneWithOnePeer(benchmark::State& st) { command_with_and_without_peer(st, {"mine", "1"}); }

// A running node 10 blocks behind dials the peer and catches up.
void BM_NodeCatchesUpTenBlocks(benchmark::State& st) {
  const ChainState& chain = kind_chain(static_cast<std::size_t>(st.range(0)));
  const ChainState ahead = extended(chain, 10, 0);
  p2p::wire::Chain ten{static_cast<std::uint32_t>(chain.blocks.size()),
                       {ahead.blocks.begin() + static_cast<std::ptrdiff_t>(chain.blocks.size()), ahead.blocks.end()}};
  const double ten_bytes = static_cast<double>(wire_size(ten));
  LoopbackPeer peer(base_config(), (scratch() / "catch-up-peer").string(), ahead);
  CountingProxy proxy(peer.addr());
  NodeConfig config = base_config();
  config.p2p.bind = "127.0.0.1:0";
  config.node.data_dir = (scratch() / "catch-up-node").string();
  std::filesystem::remove_all(config.node.data_dir);
  double bytes = 0;
  for (auto _ : st) {
    auto shared = std::make_shared<p2p::NodeShared>();
    shared->timings.refresh_after = std::chrono::hours(1);
    shared->chain.replace(chain);
    if (!save_chain_state(config, chain).ok()) std::abort();
    proxy.reset();
    const auto start = SteadyClock::now();
    auto connection = p2p::connect_peer(proxy.addr(), p2p::kOutboundConnectLimit);
    if (!connection.ok() || !p2p::start_outbound_peer(std::move(connection).value(), proxy.addr(), config, shared))
      std::abort();
    while (shared->chain.tip().height + std::size_t{1} < ahead.blocks.size()) std::this_thread::sleep_for(1ms);
    st.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    // What the session moves once caught up (its answers) counts too.
    std::this_thread::sleep_for(1s);
    bytes = wire_bytes(proxy);
    shared->request_stop();
    if (!shared->wait_for_threads(30s)) std::abort();
  }
  st.counters["wire_kB"] = bytes / 1e3;
  st.counters["ten_blocks_kB"] = ten_bytes / 1e3;
  st.counters["limit_kB"] = (4 * ten_bytes + 64e3) / 1e3;
}

#define EXCHANGE_CASE(bm) BENCHMARK(bm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)

EXCHANGE_CASE(BM_QuietSync)->Arg(kLight16)->Arg(kHeavy16);
EXCHANGE_CASE(BM_SyncOneBlockBehind)->Arg(kLight16)->Arg(kLight64);
EXCHANGE_CASE(BM_SyncWinningForkFiveDeep)->Arg(kLight64);
EXCHANGE_CASE(BM_SendWithOnePeer)->Arg(kHeavy16);
EXCHANGE_CASE(BM_MineOneWithOnePeer)->Arg(kHeavy16);
EXCHANGE_CASE(BM_NodeCatchesUpTenBlocks)->Arg(kHeavy16);

}  // namespace
}  // namespace dax::bench
