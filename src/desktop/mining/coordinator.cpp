#include "mining/coordinator.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "consensus/validation.hpp"
#include "core/paths.hpp"
#include "mining/cpu_worker.hpp"
#include "mining/duty_throttle.hpp"
#include "mining/worker_plan.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/exchange/sync.hpp"
#include "store/chain_store.hpp"
#include "util/integer.hpp"
#include "wallet/address.hpp"

namespace dax::desktop {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWaitSlice{250};
constexpr std::chrono::seconds kNetworkCheckEvery{6};
constexpr std::chrono::seconds kReportEvery{1};
constexpr std::chrono::seconds kLongestRest{10};

bool whole_seconds_passed(SteadyClock::time_point since, std::chrono::seconds n) {
  return std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - since) >= n;
}

// One search cycle: its inputs, shared flags, threads and found-block channel.
// Its threads never outlive it.
struct Cycle {
  Cycle() = default;
  Cycle(Cycle&&) noexcept = default;
  Cycle& operator=(Cycle&&) = delete;
  Cycle(const Cycle&) = delete;
  Cycle& operator=(const Cycle&) = delete;
  ~Cycle() { end_threads(); }

  // CPU workers in start order, then the GPU thread.
  void end_threads() {
    if (flags) flags->cycle_end.store(true);
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    threads.clear();
  }

  CycleInputs inputs;
  Hash256 tip{};
  std::uint32_t height = 0;
  std::shared_ptr<CycleFlags> flags = std::make_shared<CycleFlags>();
  std::vector<std::thread> threads;
  std::optional<Receiver<Block>> found;
  SteadyClock::time_point last_report{};
};

class Run {
 public:
  explicit Run(MiningJob job)
      : job_(std::move(job)),
        plan_(plan_cpu_workers(job_.process->processor_count(), job_.cpu_percent)),
        gpu_batch_(planned_gpu_batch(job_.gpu_percent)),
        rest_(plan_.duty),
        whole_process_(!(job_.gpu_percent > 0 && job_.gpu_thread)),
        thread_mark_(job_.clock->thread_cpu_seconds()),
        process_mark_(job_.clock->process_cpu_seconds()) {}

  void run() {
    if (!stop_set()) {
      Status outcome = cycles();
      if (!outcome.ok()) emit(miner_event::Error{outcome.error().chain()});
    }
    job_.stop->store(true);
    emit(miner_event::Stopped{});
  }

 private:
  [[nodiscard]] bool stop_set() const { return job_.stop->load(); }
  [[nodiscard]] p2p::SyncTimings sync_timings() const {
    p2p::SyncTimings timings;
    timings.stop = job_.exchange_stop;
    return timings;
  }
  void emit(MinerEvent event) const { (void)job_.events.send(std::move(event)); }
  void status(std::string text) const { emit(miner_event::Status{std::move(text)}); }

  Status cycles() {
    for (;;) {
      rest();
      if (stop_set()) return success();
      Cycle cycle = DAX_TRY(start_cycle());
      std::optional<Block> block = wait(cycle);
      block = end_cycle(cycle, std::move(block));
      if (stop_set()) return success();
      if (!block) {
        status("Mining latest chain tip...");
        continue;
      }
      DAX_TRY_STATUS(handle_found_block(*cycle.inputs.config, std::move(*block)));
      if (stop_set()) return success();
    }
  }

  // Processor time since the last look besides the workers' own: the
  // coordinator's, and without a GPU lane what the rest of the process did
  // (the window drawing what the run reports, the node reading a saved
  // block), which the run is there to cause.
  struct Used {
    double own = 0;
    double others = 0;
  };
  Used take_cpu_seconds() {
    Used used;
    const double thread_now = job_.clock->thread_cpu_seconds();
    used.own = std::max(thread_now - thread_mark_, 0.0);
    thread_mark_ = thread_now;
    if (whole_process_) {
      const double process_now = job_.clock->process_cpu_seconds();
      // A batch counts its work when it ends: what it did before this look
      // shows here as the others' and is taken off at the next.
      const double others = process_now - process_mark_ - used.own - workers_worked_ + others_carried_;
      others_carried_ = std::clamp(others, -kLongestPause, 0.0);
      used.others = std::max(others, 0.0);
      process_mark_ = process_now;
    }
    workers_worked_ = 0;
    return used;
  }

  void note_workers_work(Cycle& cycle) {
    workers_worked_ += static_cast<double>(cycle.flags->worker_work_ns.exchange(0)) / 1e9;
  }

  // Between cycles no worker hashes: the work of ending the last cycle (a
  // found block's save and relay among it), what its workers still owed and
  // what the rest of the process does meanwhile are paid here, at the run's
  // duty, before the next candidate is built; for at most kLongestRest, so
  // that a process busy beyond the plan still mines.
  void rest() {
    const auto began = job_.clock->now();
    for (;;) {
      const Used used = take_cpu_seconds();
      rest_.worked(used.own);
      rest_.make_room(used.others);
      if (stop_set() || job_.clock->now() - began >= kLongestRest) return;
      const auto pause = rest_.pause();
      if (!pause) return;
      const auto before = job_.clock->now();
      job_.clock->sleep_for(*pause);
      rest_.slept(std::chrono::duration<double>(job_.clock->now() - before).count());
    }
  }

  // While the workers hash, the rest of the process's work is theirs to make
  // room for.
  void hand_work_to_workers(Cycle& cycle) {
    note_workers_work(cycle);
    const Used used = take_cpu_seconds();
    const double beside = used.own + used.others;
    if (beside > 0) cycle.flags->coordinator_work_ns.fetch_add(static_cast<std::uint64_t>(beside * 1e9));
  }

  Result<Cycle> start_cycle() {
    NodeConfig config = DAX_TRY(load_app_config(*job_.process, job_.config_path));
    // Peers that receive this node's version see a miner and its payout.
    config.mining.miner_address = job_.payout_address;
    config.mining.enabled = true;
    if (config.p2p.enabled) {
      auto synced = p2p::sync_with_peers(config, 1, 120, sync_timings());
      if (!synced.ok()) {
        status(fmt::format("P2P sync warning: {}", synced.error().chain()));
      } else if (synced->peers_contacted > 0) {
        status(fmt::format("P2P converged: peers={} adopted={} connected={} height=#{}", synced->peers_contacted,
                           synced->chains_adopted, synced->blocks_connected, synced->height));
      }
    }
    ChainState chain = DAX_TRY(load_chain_state(config).context(chain_file_path(config)));
    Address payout = DAX_TRY(decode_address(job_.payout_address));
    if (payout.prefix != config.network.address_prefix) return Error("address prefix mismatch");

    Cycle cycle;
    cycle.tip = tip_hash(chain);
    cycle.height = chain.blocks.empty() ? 1 : static_cast<std::uint32_t>(chain.blocks.size());
    cycle.inputs = CycleInputs{std::make_shared<const ChainState>(std::move(chain)),
                               std::make_shared<const NodeConfig>(std::move(config)), std::move(payout)};
    emit(miner_event::Started{plan_.workers, cycle.height, plan_.duty});
    start_threads(cycle);
    hand_work_to_workers(cycle);
    cycle.last_report = SteadyClock::now();
    return cycle;
  }

  void start_threads(Cycle& cycle) {
    auto [found_tx, found_rx] = make_channel<Block>();
    for (std::uint64_t i = 0; i < plan_.workers; ++i) {
      CpuWorkerJob worker{found_tx, job_.events, cycle.inputs, cycle.flags, job_.stop, i, plan_.workers, plan_.duty};
      worker.prepare_scan = job_.prepare_scan;
      worker.clock = job_.clock;
      cycle.threads.push_back(start_mining_thread(
          "dax-cpu-worker", [worker = std::move(worker)]() mutable { cpu_mining_worker(std::move(worker)); }));
    }
    if (job_.gpu_percent > 0 && job_.gpu_thread) {
      GpuMinerJob gpu{found_tx, job_.events, cycle.inputs, cycle.flags, job_.stop, cycle.height, job_.gpu_percent};
      cycle.threads.push_back(start_mining_thread(
          "dax-gpu", [body = job_.gpu_thread, gpu = std::move(gpu)]() mutable { body(std::move(gpu)); }));
    }
    // found_tx goes out of scope here: the channel closes once every thread has ended.
    cycle.found = std::move(found_rx);
  }

  // Until a block arrives, the threads end, the tip moves or the run stops.
  std::optional<Block> wait(Cycle& cycle) {
    const bool networked = cycle.inputs.config->p2p.enabled;
    auto last_check = SteadyClock::now();
    for (;;) {
      if (stop_set() || cycle.flags->cycle_end.load()) return std::nullopt;
      auto got = cycle.found->recv_for(kWaitSlice);
      if (got.has_value()) return std::move(got.value);
      if (got.disconnected()) return std::nullopt;
      if (networked && whole_seconds_passed(last_check, kNetworkCheckEvery)) {
        const bool moved = tip_moved(cycle);
        last_check = SteadyClock::now();
        if (moved) {
          cycle.flags->cycle_end.store(true);
          return std::nullopt;
        }
      }
      if (whole_seconds_passed(cycle.last_report, kReportEvery)) report(cycle);
      hand_work_to_workers(cycle);
    }
  }

  bool tip_moved(const Cycle& cycle) const {
    const NodeConfig& config = *cycle.inputs.config;
    auto synced = p2p::sync_with_peers(config, 1, 80, sync_timings());
    if (synced.ok() && synced->peers_contacted > 0 && synced->chains_adopted + synced->blocks_connected > 0) {
      status(fmt::format("Network tip moved to #{}; mining the latest candidate.", synced->height));
    }
    auto reloaded = load_chain_state(config);
    return reloaded.ok() && tip_hash(reloaded.value()) != cycle.tip;
  }

  void report(Cycle& cycle) {
    const std::chrono::duration<double> since = SteadyClock::now() - cycle.last_report;
    const double elapsed = std::max(since.count(), 0.001);
    const std::uint64_t h = cycle.flags->cpu_hashes.exchange(0);
    cpu_total_ = add_saturating(cpu_total_, h);
    emit(miner_event::CpuStats{static_cast<double>(h) / elapsed, cpu_total_, plan_.workers, cycle.height, plan_.duty});
    if (job_.gpu_percent > 0) {
      const std::uint64_t g = cycle.flags->gpu_hashes.exchange(0);
      if (g > 0) {
        gpu_total_ = add_saturating(gpu_total_, g);
        emit(miner_event::GpuStats{"", static_cast<double>(g) / elapsed, gpu_total_, gpu_batch_, cycle.height});
      }
    }
    cycle.last_report = SteadyClock::now();
  }

  std::optional<Block> end_cycle(Cycle& cycle, std::optional<Block> block) {
    cycle.end_threads();
    note_workers_work(cycle);
    // What no worker made room for is the coordinator's to rest for.
    rest_.make_room(static_cast<double>(cycle.flags->coordinator_work_ns.exchange(0)) / 1e9);
    rest_.carry(static_cast<double>(cycle.flags->unpaid_pause_ns.exchange(0)) / 1e9);
    // A block found while the coordinator was busy elsewhere is still waiting.
    if (!block) {
      auto waiting = cycle.found->try_recv();
      if (waiting.has_value()) block = std::move(waiting.value);
    }
    report(cycle);
    return block;
  }

  Status handle_found_block(const NodeConfig& config, Block block) {
    const std::uint64_t tx_count = block.transactions.size();
    std::uint64_t reward = 0;
    if (!block.transactions.empty()) {
      for (const TxOut& out : block.transactions.front().outputs) reward = add_saturating(reward, out.value);
    }
    Hash256 hash{};
    std::uint32_t mined_height = 0;
    {
      // From load to save, so that no other writer's save of "chain.json" is lost.
      const StorageHold hold = DAX_TRY(hold_chain_file(config));
      ChainState state = DAX_TRY(load_chain_state(hold, config).context(chain_file_path(config)));
      if (block.header.prev_block_hash != tip_hash(state)) {
        status("Tip changed while mining; rebuilding candidate.");
        return success();
      }
      hash = DAX_TRY(connect_block(state, block, config));
      mined_height = static_cast<std::uint32_t>(state.blocks.size() - 1);
      DAX_TRY(save_chain_state(hold, config, std::move(state)));
    }
    if (config.p2p.enabled) share_with_peers(config, block);
    if (reward > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
    const std::string reward_text = format_coin_amount(reward);

    const ChainState active = DAX_TRY(load_chain_state(config).context(chain_file_path(config)));
    if (mined_height < active.blocks.size() && block_header_hash(active.blocks[mined_height].header) == hash) {
      emit(miner_event::BlockMined{block_hash_hex(hash), reward_text, tx_count, mined_height});
      return success();
    }
    const Hash256 active_hash =
        mined_height < active.blocks.size() ? block_header_hash(active.blocks[mined_height].header) : tip_hash(active);
    emit(miner_event::StaleBlock{block_hash_hex(hash), block_hash_hex(active_hash), mined_height});
    return success();
  }

  void share_with_peers(const NodeConfig& config, const Block& block) const {
    auto reached = relay_mined_block(config, block);
    if (!reached.ok()) {
      status(fmt::format("P2P relay warning: {}", reached.error().chain()));
    } else if (reached.value() > 0) {
      status(fmt::format("Block relayed to {} peer(s).", reached.value()));
    }
    auto synced = p2p::sync_with_peers(config, 2, 150, sync_timings());
    if (synced.ok() && synced->chains_adopted + synced->blocks_connected > 0) {
      status(fmt::format("Network selected tip #{}; local chain reconciled.", synced->height));
    }
  }

  MiningJob job_;
  WorkerPlan plan_;
  std::uint64_t gpu_batch_;
  // Paces the coordinator between cycles. The marks are where the processor
  // time was last looked at, workers_worked_ what the workers worked since.
  // A GPU lane's processor time is no CPU worker's to make room for: with
  // one, only the coordinator's own is counted.
  DutyThrottle rest_;
  bool whole_process_;
  double thread_mark_;
  double process_mark_;
  double workers_worked_ = 0;
  double others_carried_ = 0;
  std::uint64_t cpu_total_ = 0;
  std::uint64_t gpu_total_ = 0;
};

}  // namespace

void run_mining_coordinator(MiningJob job) { Run(std::move(job)).run(); }

Result<std::size_t> relay_mined_block(const NodeConfig& config, const Block& block) {
  return p2p::relay_found_block(config, block);
}

}  // namespace dax::desktop
