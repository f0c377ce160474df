// ctest-labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "mining/coordinator.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_pace_clock.hpp"
#include "support/mining_fixture.hpp"

namespace dax::desktop {
namespace {

namespace ev = miner_event;
using namespace std::chrono_literals;

// A generous bound for a run to say what the test waits for; runs take far less.
constexpr auto kPatience = 30s;

// Tells which kind of event a MinerEvent holds. Calling std::get for another kind would throw, so
// the tests ask this first.
template <typename E>
bool is(const MinerEvent& event) {
  return std::holds_alternative<E>(event);
}

// Holds both ends of a run's event channel, its stop flag and its thread. A test builds a job,
// hands it to start, reads events with collect and ends with stop_and_collect.
class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() {
    // A fixed number of processors makes the worker count predictable: at 100 percent the run
    // reports two workers on any machine.
    f.fakes.process.processors = 2;
    auto [tx, rx] = make_channel<MinerEvent>();
    events = std::move(rx);
    job_events = std::move(tx);
  }

  // The job gets copies of the sender and of the shared stop flag, so a test can still reach the
  // run after the job has been moved away. The default payout address belongs to the network of
  // the test configuration.
  MiningJob job(std::string payout = test::make_key(1).text) {
    MiningJob out{f.fakes.process_share, f.app->prefs.config_path, std::move(payout), 100, 0, job_events, stop, {}};
    return out;
  }

  void start(MiningJob j) {
    // Gives up the fixture's own sender. Otherwise the channel would stay open after the run ends,
    // and collect could wait out its full patience instead of seeing the disconnect.
    job_events = Sender<MinerEvent>();
    thread = std::thread([j = std::move(j)]() mutable { run_mining_coordinator(std::move(j)); });
  }

  // Events until `done` holds for one (included), the run says Stopped, or patience runs out.
  template <typename Done>
  std::vector<MinerEvent> collect(Done done) {
    std::vector<MinerEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      // Short waits let the deadline be looked at again about every 100 ms, even when no event
      // comes.
      auto got = events.recv_for(100ms);
      if (got.disconnected()) break;
      if (!got.has_value()) continue;
      out.push_back(std::move(*got.value));
      // The predicate is called once for each event, before the check for Stopped, so callers may
      // count inside it. The matching event is the last element, but a timeout also returns
      // normally; hence the tests look at back() before they use it.
      if (done(out.back()) || is<ev::Stopped>(out.back())) break;
    }
    return out;
  }

  std::vector<MinerEvent> stop_and_collect() {
    // The flag is set first, then events are read up to Stopped, and the thread is joined last.
    // The predicate never holds, so whatever the run still sends is returned.
    stop->store(true);
    auto rest = collect([](const MinerEvent&) { return false; });
    if (thread.joinable()) thread.join();
    return rest;
  }

  [[nodiscard]] NodeConfig stored_config() const { return f.stored_config(); }

  // A failed ASSERT leaves the test early with the thread still running. Destroying a joinable
  // std::thread would end the whole program, so the run is stopped and joined here, while the
  // members it uses still exist.
  void TearDown() override {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }

  test::MiningFixture f;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  Sender<MinerEvent> job_events;
  Receiver<MinerEvent> events;
  std::thread thread;
};

TEST_F(CoordinatorTest, ARunStoppedBeforeItStartsSaysOnlyStopped) {
  stop->store(true);
  // Runs on the test's own thread, so the events are already in the channel when the call returns.
  run_mining_coordinator(job());
  job_events = Sender<MinerEvent>();
  const auto sent = collect([](const MinerEvent&) { return false; });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(is<ev::Stopped>(sent[0]));
}

TEST_F(CoordinatorTest, AFailedCycleStartEndsTheRunWithErrorThenStopped) {
  struct Case {
    const char* name;
    std::string payout;
    std::string config_path;
    std::string error;
  };
  // Each case breaks one thing the start of a cycle needs. The expected text is compared as a
  // prefix, because more detail may follow it.
  const Case cases[] = {
      {"payout of another network", test::make_key(1, "dax").text, "", "address prefix mismatch"},
      {"payout that does not decode", "rdax1nothex", "", "invalid address format"},
      {"configuration missing", test::make_key(1).text, "config/missing.toml", "failed to read config/missing.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_channel<MinerEvent>();
    MiningJob j = job(c.payout);
    if (!c.config_path.empty()) j.config_path = c.config_path;
    j.events = std::move(tx);
    // Each case has its own flag and channel. The run sets the flag when it fails, so a shared one
    // would stop the next case before it did anything.
    auto own_stop = std::make_shared<std::atomic<bool>>(false);
    j.stop = own_stop;
    run_mining_coordinator(std::move(j));
    std::vector<MinerEvent> sent;
    // The run is over at this point, so reading without waiting finds the complete list and ends
    // at the first empty result.
    for (auto got = rx.try_recv(); got.has_value(); got = rx.try_recv()) sent.push_back(std::move(*got.value));
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(is<ev::Error>(sent[0]));
    EXPECT_TRUE(std::get<ev::Error>(sent[0]).text.starts_with(c.error)) << std::get<ev::Error>(sent[0]).text;
    EXPECT_TRUE(is<ev::Stopped>(sent[1]));
    EXPECT_TRUE(own_stop->load()) << "the run sets the stop flag itself";
  }
}

TEST_F(CoordinatorTest, AFoundBlockIsSavedAndReportedAndTheNextCycleMinesOnIt) {
  start(job());
  // Stops reading at the first block. The run goes on meanwhile, so further blocks may already be
  // in the channel and turn up in rest.
  auto sent = collect([](const MinerEvent& e) { return is<ev::BlockMined>(e); });
  ASSERT_FALSE(sent.empty());
  ASSERT_TRUE(is<ev::BlockMined>(sent.back())) << "got " << sent.size() << " events without a block";
  const auto first = std::get<ev::BlockMined>(sent.back());
  auto rest = stop_and_collect();

  ASSERT_TRUE(is<ev::Started>(sent.front()));
  const auto& started = std::get<ev::Started>(sent.front());
  EXPECT_EQ(started.workers, 2u);
  EXPECT_EQ(started.height, 1u);
  EXPECT_EQ(int{started.duty}, 100);
  // The end of the cycle reports the hashes before the block is handled.
  ASSERT_GE(sent.size(), 3u);
  // The block is the last event collected, so the one before it must be the closing statistics of
  // the same cycle.
  ASSERT_TRUE(is<ev::CpuStats>(sent[sent.size() - 2]));
  const auto& stats = std::get<ev::CpuStats>(sent[sent.size() - 2]);
  EXPECT_GE(stats.total_hashes, 1u);
  EXPECT_EQ(stats.workers, 2u);
  EXPECT_EQ(stats.height, 1u);

  EXPECT_EQ(first.height, 1u);
  EXPECT_EQ(first.reward_text, "50");
  EXPECT_EQ(first.tx_count, 1u);
  EXPECT_EQ(first.hash_hex.size(), 64u);

  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(is<ev::Stopped>(rest.back()));
  std::size_t stopped = 0;
  std::uint32_t last_mined = first.height;
  for (const MinerEvent& e : rest) {
    stopped += is<ev::Stopped>(e) ? 1 : 0;
    EXPECT_FALSE(is<ev::Error>(e));
    if (const auto* mined = std::get_if<ev::BlockMined>(&e)) {
      // Any number of blocks may be found before the stop takes effect, but their heights must
      // rise by one without a gap.
      EXPECT_EQ(mined->height, last_mined + 1) << "each cycle mines on the block before";
      last_mined = mined->height;
    }
  }
  EXPECT_EQ(stopped, 1u);

  const ChainState saved = load_chain_state(stored_config()).value();
  ASSERT_GE(saved.blocks.size(), 2u);
  EXPECT_EQ(block_hash_hex(block_header_hash(saved.blocks[1].header)), first.hash_hex);
  // The chain file starts with the block at height 0, so the index equals the height. The file
  // must end with the last block reported: none unreported, none missing.
  EXPECT_EQ(saved.blocks.size() - 1, last_mined);
}

TEST_F(CoordinatorTest, ABlockOnATipThatMovedMeanwhileIsDroppedAndTheNextCandidateBuildsOnTheNewTip) {
  f.fakes.process.processors = 1;
  // If an assertion leaves the test before set_value, destroying the promise makes the future
  // ready too. The waiting run then goes on and TearDown can join it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto held = std::make_shared<std::atomic<bool>>(true);
  MiningJob j = job();
  // The first candidate waits until the test has changed the chain under it.
  j.prepare_scan = [released, held](const BlockHeader& header) {
    // exchange returns true on the first call only, so just the first candidate waits and the
    // later ones are scanned at once.
    if (held->exchange(false)) released.wait();
    return prepare_library_scan(header);
  };
  start(std::move(j));
  // Waiting for Started makes sure the candidate for height 1 has been announced before the chain
  // file changes. It relies on the run sending that event before the held scan lets it go on.
  auto before = collect([](const MinerEvent& e) { return is<ev::Started>(e); });
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(is<ev::Started>(before.back()));
  EXPECT_EQ(std::get<ev::Started>(before.back()).height, 1u);

  // Another program of the machine adds a block.
  ChainState other = load_chain_state(stored_config()).value();
  test::mine_blocks(other, stored_config(), test::make_key(2), 1);
  // The foreign block must be in the file before release.set_value() below. The other way round,
  // the run could save its own block first and the tip would not have moved under it.
  ASSERT_TRUE(save_chain_state(stored_config(), other).ok());
  const Hash256 theirs = block_header_hash(other.blocks[1].header);
  release.set_value();

  auto after = collect([](const MinerEvent& e) { return is<ev::BlockMined>(e); });
  stop_and_collect();
  std::vector<std::string> statuses;
  std::vector<std::uint32_t> started;
  for (const MinerEvent& e : after) {
    if (const auto* s = std::get_if<ev::Status>(&e)) statuses.push_back(s->text);
    if (const auto* s = std::get_if<ev::Started>(&e)) started.push_back(s->height);
  }
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Tip changed while mining; rebuilding candidate.");
  ASSERT_FALSE(started.empty());
  // The first Started after the release already names height 2, so the rebuilt candidate stands on
  // the other program's block at height 1.
  EXPECT_EQ(started.front(), 2u);
  ASSERT_TRUE(is<ev::BlockMined>(after.back()));
  EXPECT_EQ(std::get<ev::BlockMined>(after.back()).height, 2u);

  const ChainState saved = load_chain_state(stored_config()).value();
  EXPECT_EQ(block_header_hash(saved.blocks.at(1).header), theirs) << "the other program's block stays";
}

TEST_F(CoordinatorTest, AFoundBlockAndAnotherWritersSaveAreBothKept) {
  f.fakes.process.processors = 1;
  start(job());
  auto before = collect([](const MinerEvent& e) { return is<ev::Started>(e); });
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(is<ev::Started>(before.back()));
  Hash256 theirs{};
  {
    // Another writer goes from load to save while the run searches and
    // saves; whichever comes second builds on the first.
    const StorageHold held = hold_chain_file(stored_config()).value();
    ChainState other = load_chain_state(held, stored_config()).value();
    test::mine_blocks(other, stored_config(), test::make_key(2), 1);
    ASSERT_TRUE(save_chain_state(held, stored_config(), other).ok());
    theirs = block_header_hash(other.blocks.back().header);
  }
  auto after = collect([](const MinerEvent& e) { return is<ev::BlockMined>(e); });
  stop_and_collect();
  const ChainState saved = load_chain_state(stored_config()).value();
  // Looks for a block by its hash and not by its height, because either writer may have come
  // first.
  const auto in_chain = [&](const Hash256& h) {
    return std::any_of(saved.blocks.begin(), saved.blocks.end(),
                       [&](const Block& b) { return block_header_hash(b.header) == h; });
  };
  EXPECT_TRUE(in_chain(theirs)) << "the other writer's block stays";
  ASSERT_FALSE(after.empty());
  ASSERT_TRUE(is<ev::BlockMined>(after.back()));
  const auto& mined = std::get<ev::BlockMined>(after.back());
  // Makes a missing block a plain test failure; at() below would throw instead. The height may be
  // 1 or 2, depending on who saved first.
  ASSERT_LT(mined.height, saved.blocks.size());
  EXPECT_EQ(block_hash_hex(block_header_hash(saved.blocks.at(mined.height).header)), mined.hash_hex);
}

TEST_F(CoordinatorTest, AStopWhileHashingEndsTheRunWithoutABlock) {
  f.config.consensus.pow_bits = "0x1d00ffff";  // out of reach for a test
  // The run reads its configuration from the file, so the harder target has to be written before
  // the run starts.
  f.write_config();
  start(job());
  auto before = collect([](const MinerEvent& e) { return is<ev::Started>(e); });
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(is<ev::Started>(before.back()));
  auto rest = stop_and_collect();
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(is<ev::Stopped>(rest.back()));
  for (const MinerEvent& e : rest) {
    EXPECT_FALSE(is<ev::BlockMined>(e));
    EXPECT_FALSE(is<ev::Error>(e));
  }
  // Only the block at height 0 is in the file: a stop saves no unfinished candidate.
  EXPECT_EQ(load_chain_state(stored_config()).value().blocks.size(), 1u);
}

// Blocks found at once make the coordinator's work most of the run's: it is
// paced too, between cycles; while the workers hash, they make room for it
// and for the rest of the process's, except a GPU lane's.
TEST_F(CoordinatorTest, TheRunRestsAtItsDutyForTheCoordinatorsWorkAsWellAsTheWorkers) {
  // Which thread has to sleep in a case: neither, the coordinator between cycles, or the workers
  // while they hash.
  enum class Rest { None, Coordinator, Workers };
  struct Case {
    const char* name;
    std::uint8_t cpu_percent;  // of two processors: 10 % is one worker at duty 20
    bool found_at_once;
    double coordinator_per_look;  // processor time the coordinator finds at each look
    double others_per_look;       // and the rest of the process besides
    bool gpu_lane;
    Rest rest;
  };
  // At duty 20 a thread rests 80 parts for 20 parts of work, four times what it worked. The same
  // 0.002 of foreign work slows the workers without a GPU lane and leaves them alone with one. At
  // 100 percent there is no rest to take, whatever the load.
  const Case cases[] = {
      {"blocks found at once", 10, true, 0.001, 0.0, false, Rest::Coordinator},
      {"no block found", 10, false, 0.001, 0.0, false, Rest::Workers},
      {"the rest of the process works", 10, false, 0.0, 0.002, false, Rest::Workers},
      {"a GPU lane's work is its own", 10, false, 0.0, 0.002, true, Rest::None},
      {"full power", 100, true, 0.001, 0.001, false, Rest::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has set its flag and used up its channel, so both are made anew. The thread
    // object can be used again because stop_and_collect has joined it.
    stop = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = make_channel<MinerEvent>();
    events = std::move(rx);
    job_events = std::move(tx);
    auto clock = std::make_shared<test::FakePaceClock>();
    clock->set_cpu_per_look(c.coordinator_per_look, c.others_per_look);
    MiningJob j = job();
    j.cpu_percent = c.cpu_percent;
    j.clock = clock;
    if (c.gpu_lane) {
      j.gpu_percent = 10;
      // The lane does no work and ends with the cycle or with the stop. Watching neither flag, it
      // would never return.
      j.gpu_thread = [](GpuMinerJob gpu) {
        while (!gpu.cycle->cycle_end.load() && !gpu.stop->load()) std::this_thread::sleep_for(1ms);
      };
    }
    // A finder's candidate takes 50 ms of the fake clock to build and scan.
    // Without a find, the target is out of reach and only the processor time
    // the coordinator looks at moves.
    j.prepare_scan = [clock, finds = c.found_at_once](const BlockHeader& header) {
      if (finds) clock->work(0.05);
      BlockHeader scanned = header;
      // Only the copy that is scanned gets the harder target; the header handed in stays as it
      // was.
      if (!finds) scanned.bits = 0x1900ffff;
      return prepare_library_scan(scanned);
    };
    start(std::move(j));
    int mined = 0;
    int reports = 0;
    // Two finds are needed because the coordinator rests between cycles, so a single one could end
    // the collection before any rest. Without finds, two reports show that the workers have been
    // hashing for a while.
    auto sent = collect([&](const MinerEvent& e) {
      mined += is<ev::BlockMined>(e) ? 1 : 0;
      reports += is<ev::CpuStats>(e) ? 1 : 0;
      return c.found_at_once ? mined == 2 : reports == 2;
    });
    // Has to be read before the join: afterwards the thread object no longer names a thread, and
    // the coordinator's sleeps would be counted as the workers'.
    const std::thread::id coordinator = thread.get_id();
    stop_and_collect();
    for (const MinerEvent& e : sent) ASSERT_FALSE(is<ev::Error>(e)) << std::get<ev::Error>(e).text;
    ASSERT_EQ(c.found_at_once ? mined : reports, 2);

    double coordinator_slept = 0;
    double workers_slept = 0;
    // The clock notes the sleeping thread with each sleep, which lets the total be split between
    // the coordinator and the rest.
    for (const auto& sleep : clock->sleeps()) {
      EXPECT_LE(sleep.seconds, 0.25) << "the stop flag is looked at between sleeps";
      (sleep.thread == coordinator ? coordinator_slept : workers_slept) += sleep.seconds;
    }
    switch (c.rest) {
      // An exact comparison of doubles holds here, since a sum to which nothing was added is
      // exactly 0.
      case Rest::None: EXPECT_EQ(coordinator_slept + workers_slept, 0.0); break;
      case Rest::Coordinator:
        // Four times the 50 ms the finder worked, before the second cycle.
        EXPECT_GE(coordinator_slept, 0.2);
        break;
      // Only some sleep is asked for. How much there is depends on how often the workers looked at
      // the clock before the stop.
      case Rest::Workers: EXPECT_GT(workers_slept, 0.0); break;
    }
  }
}

}  // namespace
}  // namespace dax::desktop
