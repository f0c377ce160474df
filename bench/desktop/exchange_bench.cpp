// The desktop's one-shot exchanges with one peer, a library node on loopback
// with a node's own session timings: the miner at regtest difficulty (every
// found block is relayed and followed by a synchronisation), in blocks per
// minute over DAX_MINER_BENCH_SECS (default 60) seconds; and the send worker
// on the generator's 200-block chain, from its start to the Pending state,
// and on to "Success" once a block holds the payment.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include "chain/pow_search.hpp"
#include "chain_generator.hpp"
#include "consensus/block_template.hpp"
#include "consensus/validation.hpp"
#include "crypto/secp256k1.hpp"
#include "desktop_stage.hpp"
#include "jobs/send_worker.hpp"
#include "jobs/snapshot_jobs.hpp"
#include "loopback_peer.hpp"
#include "mining/coordinator.hpp"
#include "store/chain_store.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;
namespace ev = desktop::miner_event;

std::string scratch(const std::string& name) {
  return (std::filesystem::temp_directory_path() / "dax-bench-desktop-exchange" / name).string();
}

std::chrono::seconds miner_run() {
  const char* secs = std::getenv("DAX_MINER_BENCH_SECS");
  return std::chrono::seconds(secs ? std::atoi(secs) : 60);
}

std::string address_of(const NodeConfig& config, const SecretKey& secret) {
  return fmt_address(address_from_public_key(config.network.address_prefix, *public_key_from_secret(secret)));
}

// Address, public key and secret all come from the one secret, so the entry agrees with itself. It
// becomes the default key at index 0.
void save_wallet_of(const NodeConfig& config, const SecretKey& secret) {
  const CompressedPublicKey pub = *public_key_from_secret(secret);
  WalletFile wallet;
  wallet.version = 1;
  wallet.network = config.network.name;
  wallet.keys.push_back(WalletKey{address_of(config, secret), hex_encode(pub), hex_encode(secret), "bench", 0});
  wallet.default_index = 0;
  if (!save_wallet(config, wallet).ok()) std::abort();
}

const GeneratedChain& generated() {
  static const GeneratedChain chain = [] {
    auto made = generate_chain(bench_config(), 200);
    if (!made.ok()) std::abort();
    return std::move(made).value();
  }();
  return chain;
}

void BM_MinerWithOnePeer(benchmark::State& st) {
  // Peer and client both start from this state, so neither has blocks to fetch before the mining
  // begins.
  const ChainState genesis = new_chain_state(bench_config()).value();
  const std::chrono::seconds run_for = miner_run();
  for (auto _ : st) {
    LoopbackPeer peer(bench_config(), scratch("peer-miner"), genesis);
    ClientDir client(bench_config(), scratch("client-miner"), peer.addr(), genesis);
    auto process = std::make_shared<BenchProcess>(scratch("client-miner"), 1);
    auto [tx, rx] = desktop::make_channel<desktop::MinerEvent>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The first call to generated() builds its 200 blocks here, before the clock starts. Just a
    // payout key is taken from that chain.
    desktop::MiningJob job{
        process, client.config_path, address_of(client.config, generated().keys.front()), 100, 0, tx, stop, {}};
    const auto start = SteadyClock::now();
    std::thread run([job = std::move(job)]() mutable { desktop::run_mining_coordinator(std::move(job)); });
    // Gives up this thread's own sender once the job has its copy, so the senders left belong to
    // the mining side.
    tx = desktop::Sender<desktop::MinerEvent>();
    std::uint64_t mined = 0;
    std::uint64_t stale = 0;
    while (SteadyClock::now() - start < run_for) {
      auto got = rx.recv_for(std::chrono::milliseconds(100));
      // A quiet 100 ms leads back to the time check, so a run without events still ends close to
      // its limit.
      if (!got.has_value()) continue;
      if (std::holds_alternative<ev::BlockMined>(*got.value)) ++mined;
      if (std::holds_alternative<ev::StaleBlock>(*got.value)) ++stale;
      // The error marks the benchmark as skipped, but the loop runs on to its time limit, so that
      // the stop and the join below are still reached.
      if (const auto* error = std::get_if<ev::Error>(&*got.value)) st.SkipWithError(error->text.c_str());
    }
    // The rate uses the time that really passed, read before the stop so that winding down is not
    // counted. With 120 blocks in 60.6 seconds, minutes is 1.01 and the rate about 118.8.
    const double minutes = std::chrono::duration<double>(SteadyClock::now() - start).count() / 60.0;
    // The flag must be set before the join, which would otherwise wait on a coordinator that was
    // never told to end. Events that arrive from here on are not counted.
    stop->store(true);
    run.join();
    st.counters["blocks_per_min"] = static_cast<double>(mined) / minutes;
    st.counters["stale"] = static_cast<double>(stale);
    st.counters["peer_blocks"] = static_cast<double>(peer.blocks());
  }
}

// What the window's miner would do with the pooled payment: a block holding
// it, connected and saved.
void mine_pooled(const NodeConfig& config, const Address& payee) {
  // The same hold serves the load and the save and lasts to the end of the function, so the block
  // is built, connected and written back under one hold.
  auto hold = hold_chain_file(config);
  if (!hold.ok()) std::abort();
  ChainState state = load_chain_state(hold.value(), config).value();
  Block block = build_block_template(state, config, payee, 0).value();
  // The search comes after the template is complete: the nonce is valid for exactly this header,
  // and a later change to the header would undo the proof of work.
  const NonceSearch search = NonceSearch::prepare(block.header).value();
  block.header.nonce = search.find(0, kNonceSpace).value();
  // Connecting changes the state in memory; the lookup that follows reads the client's directory,
  // so the block counts there once the save is done.
  if (!connect_block(state, std::move(block), config).ok()) std::abort();
  if (!save_chain_state(hold.value(), config, state).ok()) std::abort();
}

void BM_SendWorkerWithOnePeer(benchmark::State& st) {
  // Peer and client hold the same chain, so the exchange carries the payment without blocks to
  // catch up on.
  const ChainState& chain = generated().state;
  const std::string recipient = address_of(bench_config(), generated().keys.back());
  double worker = 0;
  double success = 0;
  for (auto _ : st) {
    LoopbackPeer peer(bench_config(), scratch("peer-send"), chain);
    ClientDir client(bench_config(), scratch("client-send"), peer.addr(), chain);
    // The wallet must be in the client's directory before the send, which pays from it with the
    // generator's first key.
    save_wallet_of(client.config, generated().keys.front());
    BenchProcess process(scratch("client-send"));
    auto [tx, rx] = desktop::make_channel<desktop::TxResult>();
    const desktop::SendJob job{tx, client.config_path, recipient, "1", "0.00001", "DAX", "DAX"};

    const auto start = SteadyClock::now();
    // The send runs on this thread, so its return marks the moment the payment is pending.
    auto submitted = desktop::send_from_wallet(process, job);
    const auto pending = SteadyClock::now();
    if (!submitted.ok()) {
      st.SkipWithError(submitted.error().chain().c_str());
      break;
    }
    mine_pooled(client.config, decode_address(recipient).value());
    // A second clock starts after the block is in, which keeps the mining out of the result. With
    // 40 ms to pending, 300 ms of mining and 5 ms of lookup, to_success_s is 0.045, not 0.345.
    const auto block_in = SteadyClock::now();
    auto status = desktop::lookup_transaction_status(process, client.config_path, submitted->txid);
    if (!status.ok() || !std::holds_alternative<desktop::TxConfirmed>(status.value())) std::abort();
    const auto confirmed = SteadyClock::now();

    worker = std::chrono::duration<double>(pending - start).count();
    success = worker + std::chrono::duration<double>(confirmed - block_in).count();
    st.SetIterationTime(worker);
  }
  st.counters["to_pending_s"] = worker;
  st.counters["to_success_s"] = success;
}

BENCHMARK(BM_MinerWithOnePeer)->Iterations(1)->Unit(benchmark::kSecond);
// Manual time makes the reported duration the one given to SetIterationTime: the send alone,
// without the directories, the wallet or the mining.
BENCHMARK(BM_SendWorkerWithOnePeer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dax::bench
