/*
 * Calls the mining worker directly on the test's thread and checks what it leaves behind: the
 * flags, the hash counter and the two channels. The fixture's job holds a scan callback that logs
 * each candidate and each nonce range into shared state, so a test sets up hooks or a hit first,
 * calls the worker, and reads the log and the receivers after it returns. A fake clock measures
 * how the worker splits its time between work and rest. The last tests cover the benchmark, both
 * run directly and started through the app with a queued thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "consensus/block_template.hpp"
#include "mining/benchmark.hpp"
#include "mining/cpu_worker.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_pace_clock.hpp"
#include "support/mining_fixture.hpp"

namespace dax::desktop {
namespace {

// A nonce search that finds what the test plants and records how it was asked.
struct FakeSearch {
  // One request to the search. The range is half open: `first` is tried, `end` is not.
  struct Call {
    std::size_t candidate;
    std::uint64_t first;
    std::uint64_t end;
    std::uint64_t counted;  // the cycle's counter when the call was made
  };
  std::vector<Hash256> merkle_roots;  // one per prepared candidate
  std::vector<Call> calls;
  std::optional<std::pair<std::size_t, std::uint32_t>> hit;  // candidate, nonce
  std::function<void(const Call&)> on_call;
  std::function<void()> on_prepare;  // after the candidate was built
  std::optional<Error> prepare_error;
};

// Reads eight bytes of the coinbase script, starting at offset 4, as a little-endian number. The
// loop starts at the highest byte and shifts it up, so bytes 8, 0, 0, ... give 8. A script shorter
// than 12 bytes makes `at` throw.
std::uint64_t coinbase_extra_nonce(const Block& block) {
  const Bytes& script = block.transactions.at(0).inputs.at(0).signature_script;
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | script.at(4 + static_cast<std::size_t>(i));
  return value;
}

class CpuWorkerTest : public ::testing::Test {
 public:
  // The test keeps both receiving ends and the job gets both sending ends. Since the worker runs
  // on this thread, its messages wait in the channels until the test reads them.
  CpuWorkerTest() {
    auto [found_tx, found_rx] = make_channel<Block>();
    auto [events_tx, events_rx] = make_channel<MinerEvent>();
    found = std::move(found_rx);
    events = std::move(events_rx);
    job.found = std::move(found_tx);
    job.events = std::move(events_tx);
    // The job gets its own copy of the configuration. A later change to `config` does not reach
    // it, so a test that needs other settings must replace `job.inputs.config`.
    job.inputs = CycleInputs{std::make_shared<const ChainState>(new_chain_state(config).value()),
                             std::make_shared<const NodeConfig>(config), test::make_key(1).address};
    // The flags and the stop flag are shared with the job, which lets a test watch them and raise
    // them during a search. A test that replaces `flags` must assign `job.cycle` again.
    job.cycle = flags;
    job.stop = stop;
    job.prepare_scan = [this](const BlockHeader& header) -> Result<NonceScan> {
      // A planted error returns before anything is logged, so a failed preparation leaves
      // `merkle_roots` as it was.
      if (search.prepare_error) return *search.prepare_error;
      if (search.on_prepare) search.on_prepare();
      // The number of roots logged so far is this candidate's index, so it is read before the
      // push. For the same reason `on_prepare` sees only the count of earlier candidates.
      const std::size_t candidate = search.merkle_roots.size();
      search.merkle_roots.push_back(header.merkle_root);
      return NonceScan([this, candidate](std::uint64_t first, std::uint64_t end) -> std::optional<std::uint32_t> {
        const FakeSearch::Call call{candidate, first, end, flags->cpu_hashes.load()};
        search.calls.push_back(call);
        if (search.on_call) search.on_call(call);
        // The hit is given only for its own candidate and only when the asked range contains it. A
        // worker that skipped that range would never find it.
        if (search.hit && search.hit->first == candidate && search.hit->second >= first && search.hit->second < end)
          return search.hit->second;
        return std::nullopt;
      });
    };
  }

  // The merkle roots of the candidates with these extra nonces.
  std::vector<Hash256> roots_for(const std::vector<std::uint64_t>& extra_nonces) const {
    // Builds the expected templates from the job's chain and payout address, so equal roots in
    // equal order show that the worker used exactly these extra nonces.
    std::vector<Hash256> out;
    for (std::uint64_t e : extra_nonces)
      out.push_back(build_block_template(*job.inputs.chain, config, job.inputs.payout, e).value().header.merkle_root);
    return out;
  }

  // Takes what is queued and stops at the first receive without a value. Events read here are
  // gone, so a later check starts from an empty channel.
  std::vector<MinerEvent> drain_events() {
    std::vector<MinerEvent> out;
    for (auto got = events.try_recv(); got.has_value(); got = events.try_recv()) out.push_back(std::move(*got.value));
    return out;
  }

  NodeConfig config = test::regtest_config();
  std::shared_ptr<CycleFlags> flags = std::make_shared<CycleFlags>();
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  FakeSearch search;
  CpuWorkerJob job;
  Receiver<Block> found;
  Receiver<MinerEvent> events;
};

// Each expected count is the full nonce space of the used-up candidates plus the hit nonce plus
// one, because nonces start at 0. In the first row, extra nonces 2 and 5 cost 100 hashes each, and
// nonce 7 of extra nonce 8 costs 8 more, giving 208.
TEST_F(CpuWorkerTest, StepsThroughItsExtraNoncesAndCountsEveryHashTried) {
  struct Case {
    std::uint64_t start, step, space;
    std::size_t hit_candidate;
    std::uint32_t hit_nonce;
    std::vector<std::uint64_t> extra_nonces;
    std::uint64_t hashes;
  };
  const Case cases[] = {
      {2, 3, 100, 2, 7, {2, 5, 8}, 2 * 100 + 8},         // worker 2 of 3
      {0, 0, 20'000, 1, 9'000, {0, 1}, 20'000 + 9'001},  // a step of 0 counts as 1
      {5, 1, 8'192, 0, 8'191, {5}, 8'192},               // the last nonce of a batch
      {7, 4, 3 * 8'192, 1, 0, {7, 11}, 3 * 8'192 + 1},   // the first nonce of a candidate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " step " << c.step << " space " << c.space);
    // All rows share one fixture. The find in the row before left the cycle-end flag set and the
    // counter and log filled, so they are reset here.
    search = FakeSearch{};
    flags->cycle_end = false;
    flags->cpu_hashes = 0;
    job.extra_nonce_start = c.start;
    job.extra_nonce_step = c.step;
    job.nonce_space = c.space;
    search.hit = {c.hit_candidate, c.hit_nonce};

    cpu_mining_worker(job);

    // Comparing whole lists also proves that no candidate was prepared after the one with the hit.
    EXPECT_EQ(search.merkle_roots, roots_for(c.extra_nonces));
    EXPECT_EQ(flags->cpu_hashes.load(), c.hashes);
    EXPECT_TRUE(flags->cycle_end.load());
    // This receive also empties the channel, so the next row cannot pick up this row's block.
    auto block = found.try_recv();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block.value->header.nonce, c.hit_nonce);
    EXPECT_EQ(coinbase_extra_nonce(*block.value), c.extra_nonces.back());
    EXPECT_EQ(block.value->header.merkle_root, search.merkle_roots.back());
    EXPECT_TRUE(drain_events().empty());
  }
}

TEST_F(CpuWorkerTest, AddsToTheCounterInWholeBatchesAndTheRestWhenACandidateIsUsedUp) {
  job.nonce_space = 20'000;  // 2 batches and 3,616 more
  search.hit = {1, 19'999};
  cpu_mining_worker(job);

  std::uint64_t expected_first = 0;
  std::size_t candidate = 0;
  for (const FakeSearch::Call& call : search.calls) {
    // A new candidate may begin only after the one before it was searched to the end, and its
    // nonces start again from 0.
    if (call.candidate != candidate) {
      EXPECT_EQ(expected_first, 20'000u) << "the whole space is searched, in order";
      candidate = call.candidate;
      expected_first = 0;
    }
    EXPECT_EQ(call.first, expected_first);
    // `end` is exclusive, so the last nonce tried is `end - 1`. For the range 0 to 8,192 both
    // divisions give 0, while dividing `end` itself would give 1.
    EXPECT_EQ(call.first / kHashBatch, (call.end - 1) / kHashBatch) << "a search never spans two batches";
    // The division and multiplication round `first` down to the start of its batch, as hashes of
    // an unfinished batch are not in the counter yet. In candidate 1, a call at 9,000 must see
    // 20,000 + 8,192 = 28,192.
    EXPECT_EQ(call.counted, candidate * 20'000 + call.first / kHashBatch * kHashBatch) << "at " << call.first;
    expected_first = call.end;
  }
  EXPECT_EQ(candidate, 1u);
  // The used-up candidate gives 20,000 and the hit at nonce 19,999 gives another 20,000, including
  // the short last batch of both.
  EXPECT_EQ(flags->cpu_hashes.load(), 40'000u);
}

// No hit is planted, so only a flag raised in the middle of the first batch can end the search.
TEST_F(CpuWorkerTest, TheCycleEndAndTheStopFlagEndTheSearchAndCountWhatWasHashed) {
  for (const bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stop flag" : "cycle-end flag");
    search = FakeSearch{};
    flags->cycle_end = false;
    flags->cpu_hashes = 0;
    stop->store(false);
    // The flag goes up while a search call is in progress. That call still finishes its range,
    // which is why its `end` is the expected hash count below.
    search.on_call = [&](const FakeSearch::Call& call) {
      if (call.first >= 3'000) (by_stop ? *stop : flags->cycle_end).store(true);
    };

    cpu_mining_worker(job);

    ASSERT_FALSE(search.calls.empty());
    EXPECT_EQ(flags->cpu_hashes.load(), search.calls.back().end);
    // The worker has to look at the flags between the calls of a batch. If it looked only between
    // batches, the last call would end at `kHashBatch`.
    EXPECT_LT(search.calls.back().end, kHashBatch);
    EXPECT_EQ(search.merkle_roots.size(), 1u);
    EXPECT_EQ(flags->cycle_end.load(), !by_stop) << "the stop flag leaves the cycle-end flag alone";
    EXPECT_FALSE(found.try_recv().has_value());
    EXPECT_TRUE(drain_events().empty());
  }
}

TEST_F(CpuWorkerTest, FailuresEndTheCycleWithOneErrorEvent) {
  struct Case {
    const char* name;
    // The parameter is the fixture type itself, which works because its members are public.
    // Protected members could not be reached through a `CpuWorkerTest&` from the class that TEST_F
    // derives.
    std::function<void(CpuWorkerTest&)> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"bits without a target", [](CpuWorkerTest& t) { t.search.prepare_error = Error("zero target"); },
       "PoW verification error: zero target"},
      {"a reward above the cap",
       [](CpuWorkerTest& t) {
         // The job holds a pointer to a const configuration, so the changed copy replaces the
         // whole object.
         NodeConfig rich = t.config;
         rich.consensus.initial_subsidy_atoms = 2'100'000'000'000'001;
         t.job.inputs.config = std::make_shared<const NodeConfig>(rich);
       },
       "Could not build candidate block: amount exceeds MAX_MONEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuWorkerTest& self = *this;
    // The changes add up over the rows. In the second row `prepare_error` is still set, so the
    // expected build error also shows that the candidate is built before its scan is prepared.
    c.arrange(self);
    flags->cycle_end = false;
    cpu_mining_worker(job);
    EXPECT_TRUE(flags->cycle_end.load());
    EXPECT_EQ(flags->cpu_hashes.load(), 0u);
    const auto sent = drain_events();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<miner_event::Error>(sent[0]));
    EXPECT_EQ(std::get<miner_event::Error>(sent[0]).text, c.text);
    EXPECT_FALSE(found.try_recv().has_value());
  }
}

// A stop raised beforehand prevents even the first candidate, and the worker returns without
// setting the cycle-end flag.
TEST_F(CpuWorkerTest, DoesNothingWhenTheRunIsAlreadyStopped) {
  stop->store(true);
  cpu_mining_worker(job);
  EXPECT_TRUE(search.merkle_roots.empty());
  EXPECT_FALSE(flags->cycle_end.load());
}

// Swaps the fake for the real search. The count of nonce + 1 holds only when the first candidate
// has the hit, since a second one would add a whole nonce space.
TEST_F(CpuWorkerTest, TheLibrarySearchFindsANonceThatMeetsTheTarget) {
  job.prepare_scan = prepare_library_scan;
  cpu_mining_worker(job);
  auto block = found.try_recv();
  ASSERT_TRUE(block.has_value());
  EXPECT_TRUE(check_proof_of_work(block.value->header).value());
  EXPECT_EQ(flags->cpu_hashes.load(), std::uint64_t{block.value->header.nonce} + 1);
}

// For a duty of d percent, each second of work owes (100 - d) / d seconds of rest. At duty 48 a
// batch of 0.2 ms owes about 0.217 ms, below the shortest sleep allowed here, so the worker must
// carry the debt from batch to batch instead of dropping it.
TEST_F(CpuWorkerTest, RestsForTheIdleShareOfAllItsWorkAndLeavesWhatItStillOwesToTheCoordinator) {
  struct Case {
    const char* name;
    std::uint8_t duty;
    double batch_seconds;
    double build_seconds;
    bool found_at_once;
  };
  const Case cases[] = {
      {"no batch earns a sleep worth taking alone", 48, 0.0002, 0.0, false},
      {"far from one", 96, 0.0005, 0.0, false},
      {"building a candidate is work", 32, 0.002, 0.003, false},
      {"a block found before the first batch", 20, 0.0001, 0.05, true},
      {"full power", 100, 0.001, 0.003, false},
  };
  constexpr std::uint64_t kBatches = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<test::FakePaceClock>();
    search = FakeSearch{};
    // Fresh flags clear the unpaid pause of the row before. The job must point to the same object,
    // or the test would read counters that the worker does not write.
    flags = std::make_shared<CycleFlags>();
    job.cycle = flags;
    job.clock = clock;
    job.duty = c.duty;
    job.nonce_space = kBatches * kHashBatch;
    if (c.found_at_once) search.hit = {0, 0};
    search.on_prepare = [&] {
      clock->work(c.build_seconds);
      // Three whole candidates, then the cycle ends at the fourth.
      if (search.merkle_roots.size() == 3) flags->cycle_end = true;
    };
    search.on_call = [&](const FakeSearch::Call& call) {
      // Charges each call its share of the batch time, so a full batch costs `batch_seconds`
      // however the worker slices it.
      clock->work(c.batch_seconds * static_cast<double>(call.end - call.first) / kHashBatch);
    };
    const auto began = clock->now();

    cpu_mining_worker(job);

    double slept = 0;
    for (const auto& sleep : clock->sleeps()) {
      // The bounds apply to each single sleep: a debt of 0.5 ms or less is carried on, and a large
      // one is paid in pieces of at most 0.25 s.
      EXPECT_GT(sleep.seconds, 0.0005);
      EXPECT_LE(sleep.seconds, 0.25);
      slept += sleep.seconds;
    }
    // The elapsed time includes the sleeps, so taking them off leaves the time worked. At duty 32,
    // 72 ms of work (30 batches of 2 ms and 4 builds of 3 ms) owes 153 ms.
    const double worked = std::chrono::duration<double>(clock->now() - began).count() - slept;
    const double owed = worked * (100.0 - c.duty) / c.duty;
    const double unpaid = static_cast<double>(flags->unpaid_pause_ns.load()) / 1e9;
    EXPECT_NEAR(slept + unpaid, owed, 1e-6) << "slept " << slept << " s, left " << unpaid << " s";
    // Beyond a pause too short to sleep, only the last candidate's build is left.
    EXPECT_LE(unpaid, 0.0005 + c.build_seconds * (100.0 - c.duty) / c.duty + 1e-9);
    EXPECT_EQ(flags->cpu_hashes.load(), c.found_at_once ? 1u : 3 * kBatches * kHashBatch);
  }
}

// The benchmark against the fixture's regtest configuration.
class BenchmarkTest : public ::testing::Test {
 protected:
  // Runs the benchmark to its end on this thread and returns its single message.
  BenchmarkResult run(const std::string& config_path, const std::string& payout) {
    auto [tx, rx] = make_channel<BenchmarkResult>();
    run_cpu_benchmark(BenchmarkJob{std::move(tx), f.fakes.process_share, config_path, payout, 1});
    auto got = rx.try_recv();
    EXPECT_TRUE(got.has_value());
    // The sender moved into the temporary job, which is destroyed after the call. The channel is
    // therefore closed, not just empty, unless a second message is waiting.
    EXPECT_TRUE(rx.try_recv().disconnected()) << "exactly one message";
    // The substitute text keeps a missing message from being dereferenced, since the check above
    // does not end the test.
    return got.has_value() ? std::move(*got.value) : BenchmarkResult(std::string("nothing"));
  }

  test::MiningFixture f;
};

// Address and configuration errors both arrive as the text alternative of the result, under one
// shared prefix.
TEST_F(BenchmarkTest, FailuresAreOneMessageWithTheCause) {
  const auto foreign = run(f.app->prefs.config_path, test::make_key(1, "dax").text);
  ASSERT_TRUE(std::holds_alternative<std::string>(foreign));
  EXPECT_EQ(std::get<std::string>(foreign), "Benchmark failed: address prefix mismatch");

  const auto garbled = run(f.app->prefs.config_path, "not an address");
  ASSERT_TRUE(std::holds_alternative<std::string>(garbled));
  EXPECT_EQ(std::get<std::string>(garbled), "Benchmark failed: address missing separator");

  const auto missing = run("config/missing.toml", test::make_key(1).text);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_TRUE(std::get<std::string>(missing).starts_with("Benchmark failed: failed to read config/missing.toml"))
      << std::get<std::string>(missing);
}

// An address of blanks counts as unset. While a benchmark is running, a second start is ignored
// silently: no alert, no channel and no queued thread.
TEST_F(BenchmarkTest, StartIsRefusedWhileOneRunsOrWithoutAPayoutAddress) {
  desktop::DesktopApp& app = *f.app;
  app.prefs.payout_address = "   ";
  start_cpu_benchmark(app);
  EXPECT_EQ(app.messages.alert, "Set a payout address before benchmarking.");
  EXPECT_FALSE(app.mining.benchmark_running);

  app.messages.alert.reset();
  app.prefs.payout_address = test::make_key(1).text;
  app.mining.benchmark_running = true;
  start_cpu_benchmark(app);
  EXPECT_FALSE(app.messages.alert.has_value());
  EXPECT_FALSE(app.channels.benchmark.has_value());
  EXPECT_TRUE(f.fakes.threads.queued.empty());
}

// The blanks around the address must be trimmed for the run to succeed, and the configured length
// of 0 must become at least one second.
TEST_F(BenchmarkTest, ALengthOfZeroRunsOneSecondOnItsOwnThreadAndReportsTheRate) {
  desktop::DesktopApp& app = *f.app;
  app.prefs.payout_address = "  " + test::make_key(1).text + " ";
  app.prefs.benchmark_seconds = 0;
  app.messages.benchmark_result = "old";
  start_cpu_benchmark(app);
  EXPECT_TRUE(app.mining.benchmark_running);
  EXPECT_FALSE(app.messages.benchmark_result.has_value());
  EXPECT_EQ(app.messages.status, "Benchmark running...");
  ASSERT_TRUE(app.channels.benchmark.has_value());
  EXPECT_TRUE(app.channels.benchmark->try_recv().empty()) << "nothing before the thread runs";

  // The fake thread starter only queues the work. It runs here, on the test's thread, so the
  // result is ready when this call returns.
  ASSERT_EQ(f.fakes.threads.run_all(), 1u);
  auto got = app.channels.benchmark->try_recv();
  ASSERT_TRUE(got.has_value());
  // The streamed text is evaluated only when the assertion fails. On success,
  // `std::get<std::string>` would throw, because the result holds the other alternative.
  ASSERT_TRUE(std::holds_alternative<BenchmarkSuccess>(*got.value)) << std::get<std::string>(*got.value);
  const auto& result = std::get<BenchmarkSuccess>(*got.value);
  EXPECT_GE(result.seconds, 1.0);
  EXPECT_GT(result.hashes_per_second, 0.0);
}

}  // namespace
}  // namespace dax::desktop
