// ctest-labels: threads
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/mining_run.hpp"
#include "chain/serialize.hpp"
#include "p2p/peers/node_identity.hpp"
#include "store/chain_store.hpp"
#include "support/app_shortcuts.hpp"
#include "support/mining_fixture.hpp"

namespace dax::desktop {
namespace {

namespace ev = miner_event;
using namespace std::chrono_literals;

// Starts and stops mining through the app and follows the run by the events it sends. A start
// works through its gates by way of queued panel jobs, which finish_panel_jobs runs; if they pass,
// app.miner holds a handle to a run on real threads. Events are taken from that handle until
// Stopped, and dropping it ends the run and waits for its threads. Since real threads set the
// pace, every wait for an event is polled and bounded by this limit.
constexpr auto kPatience = 30s;

// A loopback port that nothing listens on.
std::uint16_t closed_port() {
  // The socket is bound but never put into listening, and closing it frees the port again, so a
  // connection to the returned number finds no listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The braces zero the port too, and binding to port 0 makes the system pick a free one;
  // getsockname then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is held in network byte order and has to be turned round before it is printed into an
  // address.
  return ntohs(addr.sin_port);
}

const std::string kNoPeers =
    "No peers discovered yet. DAX Doza is using automatic peer discovery; keep the app open on at least two machines, "
    "check firewall TCP/UDP ports, then try mining again.";
const std::string kBlocked = "Mining blocked until P2P is connected.";
const std::string kStarting = "Miner starting and preparing first candidate...";

class MiningRunTest : public ::testing::Test {
 protected:
  // The payout lets a start pass the payout gate by default. The old messages are there so that
  // tests can see a successful start clear them.
  MiningRunTest() {
    app().prefs.payout_address = test::make_key(1).text;
    app().messages.alert = "old alert";
    app().messages.notice = "old notice";
  }
  // Runs before the members are destroyed, so the run's threads have ended by the time the fixture
  // and its files go.
  ~MiningRunTest() override { drop_miner_handle(app().miner); }

  DesktopApp& app() { return *f.app; }
  [[nodiscard]] std::filesystem::path identity_path() const {
    return std::filesystem::path(f.data_dir()) / "node-identity.json";
  }

  // The run's events until one satisfies `done` or the run says Stopped.
  std::vector<MinerEvent> events_until(const std::function<bool(const MinerEvent&)>& done) {
    // Returns all events received, the matching one last. If the deadline passes or there is no
    // miner, the list may be empty or end in some other event, so callers check back(). Events are
    // consumed: a later call goes on where this one ended.
    std::vector<MinerEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (app().miner && std::chrono::steady_clock::now() < deadline) {
      auto got = app().miner->try_recv();
      if (!got.has_value()) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      out.push_back(std::move(*got.value));
      // Looks at the copy in the vector, as the received value has been moved from. Breaking on
      // Stopped spares the caller a wait to the deadline for an event that can no longer come.
      if (done(out.back()) || std::holds_alternative<ev::Stopped>(out.back())) break;
    }
    return out;
  }

  // Makes a block unlikely to turn up while a test is looking at the run. The start loads the
  // configuration from its file, hence the write.
  void hard_proof_of_work() {
    f.config.consensus.pow_bits = "0x1d00ffff";
    f.write_config();
  }

  test::MiningFixture f;
};

TEST_F(MiningRunTest, TheGatesBlockInOrderWithTheirTexts) {
  // `alert` is compared as a prefix, so a row may leave out the end of a long message.
  struct Case {
    const char* name;
    std::function<void(test::MiningFixture&)> arrange;
    std::optional<std::string> alert;  // none: the run starts
    std::string status;
    MiningPhase phase;
  };
  // Declared before the table because the rows' lambdas capture it by reference.
  const std::string unreachable_port = std::to_string(closed_port());
  const Case cases[] = {
      {"update ready",
       [](test::MiningFixture& t) {
         t.app->updater.state = UpdateState::Ready;
         t.app->prefs.payout_address.clear();  // the update is asked about first
       },
       "A newer DAX Doza version is pending. Install the update before mining again.",
       "Update required before mining resumes.", MiningPhase::Idle},
      {"update installing", [](test::MiningFixture& t) { t.app->updater.state = UpdateState::Installing; },
       "A newer DAX Doza version is pending. Install the update before mining again.",
       "Update required before mining resumes.", MiningPhase::Idle},
      {"payout of spaces",
       [](test::MiningFixture& t) {
         // Spaces and a tab trim to nothing. The configuration is missing as well, which shows
         // that the payout is checked first.
         t.app->prefs.payout_address = " \t ";
         t.app->prefs.config_path = "config/missing.toml";
       },
       "Set a payout address first.", "Ready.", MiningPhase::Idle},
      {"configuration missing", [](test::MiningFixture& t) { t.app->prefs.config_path = "config/missing.toml"; },
       "Could not load config before mining: failed to read config/missing.toml", kBlocked, MiningPhase::Idle},
      {"peer-to-peer on, no peer known",
       [](test::MiningFixture& t) {
         t.config.p2p.enabled = true;
         t.write_config();
       },
       kNoPeers, kBlocked, MiningPhase::Idle},
      {"a known peer that does not answer",
       [&](test::MiningFixture& t) {
         t.config.p2p.enabled = true;
         // One bootnode gives the "known: 1" in the message: knowing a peer is not enough when it
         // cannot be reached.
         t.config.p2p.bootnodes = {"127.0.0.1:" + unreachable_port};
         t.write_config();
       },
       "No reachable P2P peers yet (known: 1). DAX Doza will keep trying automatic discovery. Check firewall TCP/UDP "
       "ports if this persists.",
       kBlocked, MiningPhase::Idle},
      {"a peer the last snapshot's survey reached",
       [&](test::MiningFixture& t) {
         t.config.p2p.enabled = true;
         t.config.consensus.pow_bits = "0x1d00ffff";
         t.config.p2p.bootnodes = {"127.0.0.1:" + unreachable_port};
         t.write_config();
         t.app->snapshot.reachable_peers = 1;  // the window surveys nothing of its own
       },
       std::nullopt, kStarting, MiningPhase::Preparing},
      {"isolated mining allowed on another network",
       [](test::MiningFixture& t) {
         t.config.p2p.enabled = true;
         // The permission to mine alone is set here too, but it has no effect outside regtest
         // networks, so the peer gate still blocks.
         t.config.network.name = "devnet";
         t.write_config();
         t.app->prefs.allow_isolated_regtest_mining = true;
       },
       kNoPeers, kBlocked, MiningPhase::Idle},
      {"isolated mining allowed on a regtest network",
       [](test::MiningFixture& t) {
         t.config.p2p.enabled = true;
         // The name need not be exactly "regtest" for the permission to hold.
         t.config.network.name = "regtest-lan";
         t.config.consensus.pow_bits = "0x1d00ffff";
         t.write_config();
         t.app->prefs.allow_isolated_regtest_mining = true;
       },
       std::nullopt, kStarting, MiningPhase::Preparing},
      {"peer-to-peer off",
       [](test::MiningFixture& t) {
         t.config.consensus.pow_bits = "0x1d00ffff";
         t.write_config();
       },
       std::nullopt, kStarting, MiningPhase::Preparing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets its own fixture, so no message, file or run carries over from the one before.
    test::MiningFixture t;
    t.app->prefs.payout_address = test::make_key(1).text;
    t.app->messages.alert = "old alert";
    c.arrange(t);
    start_mining(*t.app);
    finish_panel_jobs(*t.app, t.fakes.threads);
    if (c.alert) {
      ASSERT_TRUE(t.app->messages.alert.has_value());
      EXPECT_TRUE(t.app->messages.alert->starts_with(*c.alert)) << *t.app->messages.alert;
    } else {
      EXPECT_FALSE(t.app->messages.alert.has_value());
    }
    EXPECT_EQ(t.app->messages.status, c.status);
    EXPECT_EQ(t.app->mining.phase, c.phase);
    // A row either raises an alert or leaves a run, never both and never neither.
    EXPECT_EQ(t.app->miner.has_value(), !c.alert.has_value());
    // The class's destructor drops only the run of its own fixture, so this one has to be ended by
    // hand.
    drop_miner_handle(t.app->miner);
  }
}

TEST_F(MiningRunTest, ABlockedStartGoesBackToIdleAndAPendingUpdateTouchesNothingElse) {
  f.fakes.process.processors = 4;
  app().prefs.config_path = "config/missing.toml";
  start_mining(app());
  finish_panel_jobs(app(), f.fakes.threads);
  EXPECT_EQ(app().mining.phase, MiningPhase::Idle);
  // The phase is Idle before and after, so only this time stamp shows that the start went through
  // Preparing.
  EXPECT_EQ(app().mining.phase_changed_at, f.now()) << "Preparing, then Idle again";

  test::MiningFixture g;
  g.app->updater.state = UpdateState::Ready;
  // Not a phase that a start would set, so any change by the refused click would show.
  g.app->mining.phase = MiningPhase::Hashing;
  g.app->prefs.payout_address = test::make_key(1).text;
  start_mining(*g.app);
  finish_panel_jobs(*g.app, g.fakes.threads);
  EXPECT_EQ(g.app->mining.phase, MiningPhase::Hashing);
  EXPECT_FALSE(g.app->mining.phase_changed_at.has_value());
  // The pending update is checked even before the identity file is written, unlike the gates that
  // come after that write.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(g.data_dir()) / "node-identity.json"));
}

TEST_F(MiningRunTest, AStartedRunResetsTheGpuFiguresAndASecondStartChangesNothing) {
  hard_proof_of_work();
  app().prefs.cpu_percent = 0;  // read as 1 %
  app().prefs.pace_to_target_spacing = true;
  // Figures as an earlier run would leave them; without a reset the panel would show them for the
  // new run.
  app().mining.gpu_device = "old device";
  app().mining.gpu_hash_rate = 5;
  app().mining.gpu_total_hashes = 6;
  app().mining.gpu_batch = 7;
  app().mining.loop_sound_due_at = f.now();
  start_mining(app());
  finish_panel_jobs(app(), f.fakes.threads);

  ASSERT_TRUE(app().miner.has_value());
  EXPECT_EQ(app().messages.status, kStarting);
  EXPECT_FALSE(app().messages.alert.has_value());
  EXPECT_FALSE(app().messages.notice.has_value());
  EXPECT_EQ(app().mining.phase, MiningPhase::Preparing);
  EXPECT_EQ(app().mining.phase_changed_at, f.now());
  EXPECT_FALSE(app().mining.loop_sound_due_at.has_value());
  EXPECT_EQ(app().mining.gpu_device, "");
  EXPECT_EQ(app().mining.gpu_hash_rate, 0);
  EXPECT_EQ(app().mining.gpu_total_hashes, 0u);
  EXPECT_EQ(app().mining.gpu_batch, 0u);
  EXPECT_FALSE(app().prefs.pace_to_target_spacing);
  // The start turned pacing off above, yet that alone does not mark the preferences for saving.
  EXPECT_FALSE(app().flags.prefs_dirty);

  // The flag's address identifies the run: a second run would bring its own flag. A raw pointer
  // leaves the reference count alone.
  const auto* first_stop = app().miner->stop_flag().get();
  app().messages.status = "unchanged";
  start_mining(app());
  finish_panel_jobs(app(), f.fakes.threads);
  EXPECT_EQ(app().miner->stop_flag().get(), first_stop);
  EXPECT_EQ(app().messages.status, "unchanged");

  auto sent = events_until([](const MinerEvent& e) { return std::holds_alternative<ev::Started>(e); });
  ASSERT_FALSE(sent.empty());
  ASSERT_TRUE(std::holds_alternative<ev::Started>(sent.back()));
  const auto& started = std::get<ev::Started>(sent.back());
  EXPECT_EQ(started.workers, 1u);
  // 1% of 4 processors is 0.04 of one, so a single worker would run at 4%; the floor lifts it to
  // 5%.
  EXPECT_EQ(int{started.duty}, 5) << "4 processors at 1 %";
  // The chain holds only the genesis block at height 0, so the first candidate is for height 1.
  EXPECT_EQ(started.height, 1u);
}

TEST_F(MiningRunTest, StopAsksTheRunToEndAndLeavesTheHandleUntilStopped) {
  stop_mining(app());  // no run: nothing happens
  EXPECT_EQ(app().messages.status, "Ready.");

  hard_proof_of_work();
  start_mining(app());
  finish_panel_jobs(app(), f.fakes.threads);
  ASSERT_TRUE(app().miner.has_value());
  // Moves the clock away from the start, so the time stamp below can only come from the stop.
  f.advance(5s);
  stop_mining(app());
  EXPECT_EQ(app().messages.status, "Stopping miner...");
  EXPECT_EQ(app().mining.phase, MiningPhase::Idle);
  EXPECT_EQ(app().mining.phase_changed_at, f.now());
  // Stopping only raises the flag. The handle has to stay, as the run's last events can be
  // received only through it.
  ASSERT_TRUE(app().miner.has_value());
  EXPECT_TRUE(app().miner->stop_flag()->load());

  // A condition that never holds drains the events up to Stopped.
  auto sent = events_until([](const MinerEvent&) { return false; });
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::holds_alternative<ev::Stopped>(sent.back()));
  drop_miner_handle(app().miner);
  EXPECT_FALSE(app().miner.has_value());
}

TEST_F(MiningRunTest, DroppingTheHandleStopsTheRunAndWaitsForItsThreads) {
  hard_proof_of_work();
  start_mining(app());
  finish_panel_jobs(app(), f.fakes.threads);
  ASSERT_TRUE(app().miner.has_value());
  // Waits until the run is really under way, so the drop below has live threads to end.
  auto sent = events_until([](const MinerEvent& e) { return std::holds_alternative<ev::Started>(e); });
  ASSERT_FALSE(sent.empty());
  // A copy that outlives the handle. Each thread holding the flag adds to its count, so a count of
  // 1 after the drop means this copy is the last.
  const std::shared_ptr<std::atomic<bool>> stop = app().miner->stop_flag();

  drop_miner_handle(app().miner);
  EXPECT_FALSE(app().miner.has_value());
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(stop.use_count(), 1) << "the coordinator and its workers have let go of the flag";
}

TEST_F(MiningRunTest, TheRunMinesABlockIntoTheChainFile) {
  start_mining(app());
  finish_panel_jobs(app(), f.fakes.threads);
  // The proof of work is left as the fixture sets it, since here a block has to be found.
  auto sent = events_until([](const MinerEvent& e) { return std::holds_alternative<ev::BlockMined>(e); });
  ASSERT_FALSE(sent.empty());
  ASSERT_TRUE(std::holds_alternative<ev::BlockMined>(sent.back()));
  stop_mining(app());
  auto rest = events_until([](const MinerEvent&) { return false; });
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(std::holds_alternative<ev::Stopped>(rest.back()));
  // Ends the run's threads before the chain file is read, so nothing is still writing to it.
  drop_miner_handle(app().miner);

  const NodeConfig stored = f.stored_config();
  const ChainState saved = load_chain_state(stored).value();
  // The run may have found more blocks before the stop took hold, so the count is a lower bound.
  // blocks[0] is genesis and blocks[1] the first one mined, the one the first BlockMined event
  // names.
  ASSERT_GE(saved.blocks.size(), 2u);
  EXPECT_EQ(block_hash_hex(block_header_hash(saved.blocks[1].header)), std::get<ev::BlockMined>(sent.back()).hash_hex);
}

TEST_F(MiningRunTest, TheNodeIdentityFileHoldsTheTrimmedPayoutAddress) {
  const std::string address = test::make_key(3).text;
  // An empty payout still writes the file, with an empty address, and quotes and backslashes are
  // escaped so the result stays valid JSON.
  const std::pair<std::string, std::string> cases[] = {
      {"  " + address + "\t", "{\n  \"miner_address\": \"" + address + "\"\n}"},
      {"", "{\n  \"miner_address\": \"\"\n}"},
      {"a\"b\\c", "{\n  \"miner_address\": \"a\\\"b\\\\c\"\n}"},
  };
  for (const auto& [payout, bytes] : cases) {
    app().prefs.payout_address = payout;
    // Writes before it returns, unlike the panel's buttons, so no panel jobs have to be finished
    // before the file is read.
    save_payout_as_miner_address(app());
    EXPECT_EQ(test::slurp(identity_path()), bytes) << payout;
  }

  // The node reads it back when its configuration names no miner.
  app().prefs.payout_address = address;
  save_payout_as_miner_address(app());
  NodeConfig stored = f.stored_config();
  // Changes only this copy. With no miner named in the configuration, the address has to come from
  // the identity file.
  stored.mining.miner_address.clear();
  EXPECT_EQ(p2p::effective_miner_address(stored), address);
}

TEST_F(MiningRunTest, AnIdentityFileThatCannotBeWrittenIsSkippedAndTheRunStillStarts) {
  // The data directory's parent is a file.
  const std::string blocker = f.base.write("blocker", "x");
  // No directory can be created beneath a regular file, so every write under this path fails.
  f.config.node.data_dir = blocker + "/regtest";
  f.config.consensus.pow_bits = "0x1d00ffff";
  f.write_config();
  save_payout_as_miner_address(app());  // returns quietly
  start_mining(app());
  finish_panel_jobs(app(), f.fakes.threads);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(blocker) / "regtest" / "node-identity.json"));
  ASSERT_TRUE(app().miner.has_value());
  EXPECT_EQ(app().messages.status, kStarting);
  // Its first cycle cannot load the chain there either.
  auto sent = events_until([](const MinerEvent&) { return false; });
  // Also guards the index below: with fewer than two events, size() - 2 would wrap round to a huge
  // number.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ev::Error>(sent[sent.size() - 2]));
  EXPECT_TRUE(std::holds_alternative<ev::Stopped>(sent.back()));
}

TEST_F(MiningRunTest, StartWritesTheIdentityFileBeforeTheGates) {
  // With no peer known this blocks the run, yet the identity file must be there afterwards: the
  // write does not depend on the gates' verdict.
  f.config.p2p.enabled = true;
  f.write_config();
  start_mining(app());
  finish_panel_jobs(app(), f.fakes.threads);
  EXPECT_EQ(app().messages.alert, kNoPeers);
  EXPECT_EQ(test::slurp(identity_path()), "{\n  \"miner_address\": \"" + test::make_key(1).text + "\"\n}");
}

}  // namespace
}  // namespace dax::desktop
