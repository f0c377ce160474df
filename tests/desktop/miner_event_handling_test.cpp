// The mining run's events as the window applies them.
// ctest-labels: threads
#include <gtest/gtest.h>

#include "app/miner_event_handling.hpp"
#include "support/app_fixture.hpp"

namespace dax::desktop {
namespace {

using namespace std::chrono_literals;
namespace ev = miner_event;
using test::AppFixture;

// A run whose events the test sends; its coordinator thread has ended.
struct FakeRun {
  // The test keeps the sending half, and the app owns the receiving half, so an event waits in the
  // channel until drain_miner_events is called.
  Sender<MinerEvent> events;
  // Shared with app.miner, so a test can still read the flag after the app has dropped its run.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  // The receiver, the stop flag and a thread with an empty body go into app.miner, so ending the
  // run has a real thread to join but nothing to wait for. Preparing is the phase from which the
  // first statistics lead to Hashing.
  explicit FakeRun(DesktopApp& app) {
    auto [tx, rx] = make_channel<MinerEvent>();
    events = std::move(tx);
    app.miner.emplace(std::move(rx), stop, std::thread([] {}));
    app.mining.phase = MiningPhase::Preparing;
  }
  void send(MinerEvent e) const { events.send(std::move(e)); }
};

TEST(DrainMinerEvents, NothingWithoutARun) {
  AppFixture f;
  // With no run there is no channel to read, and the status of a new app stays as it was.
  drain_miner_events(*f.app);
  EXPECT_EQ(f.app->messages.status, "Ready.");
}

TEST(DrainMinerEvents, StartedThenStatsRaiseToHashingAfterTheDrain) {
  AppFixture f;
  DesktopApp& app = *f.app;
  FakeRun run(app);
  run.send(ev::Started{4, 12, 80});
  // 2500 hashes a second appear as 2.50 kH/s in the status. This event is read after Started in
  // the same drain, so its text is the one left standing.
  run.send(ev::CpuStats{2500.0, 10'000, 4, 12, 80});
  drain_miner_events(app);
  EXPECT_EQ(app.mining.phase, MiningPhase::Hashing);
  EXPECT_EQ(app.mining.phase_changed_at, f.now());
  EXPECT_EQ(app.mining.loop_sound_due_at, f.now());
  EXPECT_EQ(app.messages.status, "Mining block #12 at 2.50 kH/s with 4 CPU worker(s).");
  EXPECT_EQ(app.mining.cpu_total_hashes, 10'000U);
  EXPECT_EQ(app.mining.duty, 80);
}

TEST(DrainMinerEvents, GpuEventsSwitchToTheLongStatsText) {
  AppFixture f;
  DesktopApp& app = *f.app;
  FakeRun run(app);
  run.send(ev::GpuStarted{"pocl cpu", 65536, 3, 40});
  drain_miner_events(app);
  EXPECT_EQ(app.messages.status,
            "OpenCL GPU active on pocl cpu at 40% power (65536 work item batch). CPU verification is enforced.");
  // The device name is empty here. The name from GpuStarted has to survive that, which the check
  // on gpu_device below shows.
  run.send(ev::GpuStats{"", 2.0e6, 5'000'000, 65536, 3});
  // The total adds both rates: 1.0e6 + 2.0e6 gives 3.00 MH/s. The text is built when the CPU
  // statistics arrive, using the GPU figures stored just before.
  run.send(ev::CpuStats{1.0e6, 1'000'000, 2, 3, 100});
  drain_miner_events(app);
  EXPECT_EQ(app.mining.gpu_device, "pocl cpu");
  EXPECT_EQ(app.messages.status,
            "Mining block #3 at 3.00 MH/s total (CPU 1.00 MH/s + GPU 2.00 MH/s) with 2 CPU worker(s) + 65536 GPU "
            "lane(s).");
  run.send(ev::GpuNotice{"GPU skipped: no device. CPU mining continues."});
  run.send(ev::CpuStats{1.0e6, 2'000'000, 2, 3, 100});
  drain_miner_events(app);
  EXPECT_EQ(app.mining.gpu_batch, 65536U);  // the long text goes on with the last GPU rate
  EXPECT_NE(app.messages.status.find("GPU 2.00 MH/s"), std::string::npos);
}

TEST(DrainMinerEvents, MinedBlocksKeepTheTwelveNewest) {
  AppFixture f;
  DesktopApp& app = *f.app;
  FakeRun run(app);
  for (std::uint32_t h = 1; h <= 13; ++h) {
    // The letter comes from h % 6, so heights 1 and 7 carry the same hash. Twelve entries still
    // remain, hence equal hashes are not merged.
    run.send(ev::BlockMined{std::string(64, static_cast<char>('a' + h % 6)), "50", 1, h});
    drain_miner_events(app);
  }
  // Thirteen blocks came in and the list holds twelve, newest first, so height 1 has dropped off
  // the back.
  ASSERT_EQ(app.mining.mined_blocks.size(), 12U);
  EXPECT_EQ(app.mining.mined_blocks.front().height, 13U);
  EXPECT_EQ(app.mining.mined_blocks.back().height, 2U);
  ASSERT_TRUE(app.mining.pending_mined_block.has_value());
  EXPECT_EQ(app.mining.pending_mined_block->height, 13U);
  EXPECT_EQ(app.mining.pending_mined_block->confirmations, 0U);
  EXPECT_EQ(app.messages.notice,
            "Your block #13 was accepted locally and relayed. Waiting for active-chain confirmation. Reward candidate: "
            "50 DAX.");
  EXPECT_EQ(app.messages.status, "Your block was accepted locally and relayed. Waiting for confirmation...");
  EXPECT_EQ(app.mining.last_block_mined_at, f.now());
}

TEST(DrainMinerEvents, StaleBlockShortensBothHashes) {
  AppFixture f;
  DesktopApp& app = *f.app;
  FakeRun run(app);
  // Shortening keeps the first ten and the last eight characters. That makes 0011223344...ccddeeff
  // here, and ffffffffff...ffff0123 for the active hash.
  const std::string mined = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string active = std::string(60, 'f') + "0123";
  run.send(ev::StaleBlock{mined, active, 9});
  drain_miner_events(app);
  EXPECT_EQ(app.messages.alert,
            "Block candidate #9 became stale immediately after sync. Local hash 0011223344...ccddeeff lost to active "
            "hash ffffffffff...ffff0123. No reward was credited.");
  EXPECT_EQ(app.messages.status, "Stale block race detected; following the network-selected chain.");
}

TEST(DrainMinerEvents, ErrorAndStoppedInOneDrainEndTheRunOnce) {
  AppFixture f;
  DesktopApp& app = *f.app;
  FakeRun run(app);
  // These four fields start from values other than their idle ones, otherwise the checks after the
  // drain would pass without any reset.
  app.mining.phase = MiningPhase::Hashing;
  app.mining.cpu_hash_rate = 10;
  app.mining.gpu_batch = 5;
  app.mining.loop_sound_due_at = f.now();
  run.send(ev::Error{"template failed: no tip"});
  // Both events are read in one drain. The alert keeps the error's text while the status is the
  // one of Stopped, and not "Miner stopped after error." as when the error comes alone.
  run.send(ev::Stopped{});
  drain_miner_events(app);
  EXPECT_FALSE(app.miner.has_value());
  EXPECT_TRUE(run.stop->load());
  EXPECT_EQ(app.messages.alert, "template failed: no tip");
  EXPECT_EQ(app.messages.status, "Miner stopped.");
  EXPECT_EQ(app.mining.phase, MiningPhase::Idle);
  EXPECT_FALSE(app.mining.loop_sound_due_at.has_value());
  EXPECT_EQ(app.mining.cpu_hash_rate, 0);
  EXPECT_EQ(app.mining.gpu_batch, 0U);
}

TEST(DrainMinerEvents, ErrorAloneEndsTheRunAndLaterEventsAreNotRead) {
  AppFixture f;
  DesktopApp& app = *f.app;
  FakeRun run(app);
  run.send(ev::Error{"worker: boom"});
  drain_miner_events(app);
  EXPECT_EQ(app.messages.status, "Miner stopped after error.");
  EXPECT_FALSE(app.miner.has_value());
  // The receiver went away with the run, so send reports false and the event is lost.
  EXPECT_FALSE(run.events.send(ev::Stopped{}));
}

TEST(DrainMinerEvents, StatsAfterAUserStopDoNotRaiseThePhase) {
  AppFixture f;
  DesktopApp& app = *f.app;
  FakeRun run(app);
  app.mining.phase = MiningPhase::Idle;  // stop_mining already ran
  run.send(ev::CpuStats{100.0, 500, 1, 2, 50});
  drain_miner_events(app);
  EXPECT_EQ(app.mining.phase, MiningPhase::Idle);
  // Late statistics still update the totals; only the move to Hashing is held back.
  EXPECT_EQ(app.mining.cpu_total_hashes, 500U);
  EXPECT_TRUE(app.miner.has_value());
  run.send(ev::Stopped{});
  drain_miner_events(app);
  EXPECT_FALSE(app.miner.has_value());
  EXPECT_FALSE(app.mining.phase_changed_at.has_value());  // the phase was already Idle
}

TEST(DrainMinerEvents, DisconnectedChannelKeepsTheRun) {
  AppFixture f;
  DesktopApp& app = *f.app;
  {
    // The sender dies at the end of this inner scope, so the drain meets a closed channel that
    // still holds one event. The event is delivered, and the closed channel alone does not count
    // as the end of the run.
    FakeRun run(app);
    run.send(ev::Status{"Searching..."});
  }
  drain_miner_events(app);
  EXPECT_EQ(app.messages.status, "Searching...");
  EXPECT_TRUE(app.miner.has_value());
}

}  // namespace
}  // namespace dax::desktop
