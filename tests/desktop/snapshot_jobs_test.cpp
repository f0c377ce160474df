// ctest-labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/alert_line.hpp"
#include "app/wallet_refresh.hpp"
#include "chain/serialize.hpp"
#include "core/desktop_app.hpp"
#include "jobs/chain_view.hpp"
#include "jobs/snapshot_jobs.hpp"
#include "model/live_chain_view.hpp"
#include "support/app_shortcuts.hpp"
#include "support/wallet_base.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

using std::chrono::seconds;
using test::make_key;
using test::mine_blocks;
using test::mine_mempool;
using test::TestKey;
using test::wallet_of;
using test::WalletBase;

// Only wallet_key is in the wallet that AppBase saves. The other two stand for foreign miners,
// payouts and payees until a test adds one of them.
const TestKey wallet_key = make_key(1);
const TestKey other = make_key(2);
const TestKey recipient = make_key(3);

// A base with a small stored chain, an application on its fakes and the two
// block sounds among its assets.
struct AppBase {
  // Declared first because the state and the application below are initialised from it; members
  // are built in this order and destroyed in reverse.
  WalletBase base;
  ChainState state = base.genesis();
  DesktopApp app{base.fake.platform};

  AppBase() {
    // Three blocks on top of genesis give tip height 3, the figure many tests below expect, and
    // four blocks in all.
    mine_blocks(state, base.config, wallet_key, 3);
    // The jobs load the chain and the wallet from files, so a change to the state in memory counts
    // only once it is saved.
    base.save_chain(state);
    base.save(wallet_of({wallet_key}));
    app.prefs.config_path = test::kBaseConfigPath;
    std::filesystem::create_directories(base.dir.path() / "assets");
    std::ofstream(base.dir.path() / "assets/mined.mp3") << "x";
    std::ofstream(base.dir.path() / "assets/network-mined.mp3") << "x";
  }

  TimePoint now() const { return base.fake.clock.now(); }

  // Runs the queued threads; the sounds they played, by alias.
  std::vector<std::string> played() {
    // Cleared first, so the result holds only what the threads queued since the last call have
    // played.
    base.fake.audio.commands.clear();
    base.fake.threads.run_all();
    std::vector<std::string> out;
    // The alias is the word after "play ". In "play dax_mined x" the next space is at 14, so 14 -
    // 5 = 9 characters are taken, "dax_mined". With no further space the count is huge and substr
    // stops at the end of the text.
    for (const std::string& c : base.fake.audio.commands)
      if (c.starts_with("play ")) out.push_back(c.substr(5, c.find(' ', 5) - 5));
    return out;
  }
};

// The one message a job sent, after which the channel is closed.
template <typename Rx>
SnapshotResult only_message(Rx& rx) {
  // The second receive must report a closed channel and not merely an empty one, so each sender
  // has to be gone before this is called.
  auto got = rx.try_recv();
  EXPECT_TRUE(got.has_value());
  EXPECT_TRUE(rx.try_recv().disconnected());
  return got.has_value() ? std::move(*got.value) : SnapshotResult(std::string("no message"));
}

TEST(SnapshotJobs, RefreshJobSendsOneSnapshotOrOneFailureText) {
  AppBase a;
  for (const auto& [config_path, ok] :
       std::vector<std::pair<std::string, bool>>{{test::kBaseConfigPath, true}, {"config/absent.toml", false}}) {
    // A channel of its own for each case, because the check below needs it closed after one
    // message.
    auto [tx, rx] = make_channel<SnapshotResult>();
    // The job runs on the test's thread. The block after it then destroys the test's own sender,
    // without which the channel would still count as open.
    run_snapshot_refresh_job(tx, a.base.fake.process, config_path, "", a.base.fake.wall_clock);
    { auto gone = std::move(tx); }
    SnapshotResult message = only_message(rx);
    // Fatal on a mismatch, since std::get below throws when the other alternative is held.
    ASSERT_EQ(std::holds_alternative<WalletSnapshot>(message), ok) << config_path;
    if (ok) {
      EXPECT_EQ(std::get<WalletSnapshot>(message).tip_height, 3u);
    } else {
      EXPECT_TRUE(std::get<std::string>(message).starts_with("failed to read")) << std::get<std::string>(message);
    }
  }
}

TEST(SnapshotJobs, ManualSyncStartsOneWorkerThatOnlyRebuildsWithPeersOff) {
  AppBase a;
  a.app.messages.status = "Ready.";
  // The flag marks a request by the user, which ignores the interval and writes a status; an
  // automatic one does neither.
  start_wallet_sync(a.app, true);
  EXPECT_TRUE(a.app.flags.sync_running);
  EXPECT_EQ(a.app.timers.last_sync_at, a.now());
  EXPECT_EQ(a.app.messages.status, "Syncing wallet balances and chain state...");
  ASSERT_TRUE(a.app.channels.sync);
  // The fake keeps the worker queued until run_all, so the running state can be examined before
  // any work is done.
  ASSERT_EQ(a.base.fake.threads.queued.size(), 1u);

  // A second request while it runs changes nothing.
  a.app.messages.status = "unchanged";
  // Manual and automatic requests alike are dropped while a sync runs; the altered status would
  // reveal a write by either.
  start_wallet_sync(a.app, true);
  start_wallet_sync(a.app, false);
  EXPECT_EQ(a.app.messages.status, "unchanged");
  EXPECT_EQ(a.base.fake.threads.queued.size(), 1u);

  a.base.fake.threads.run_all();
  SnapshotResult message = only_message(*a.app.channels.sync);
  ASSERT_TRUE(std::holds_alternative<WalletSnapshot>(message));
  // With peers off there is nothing to fetch, so the snapshot shows the stored chain at its old
  // height.
  EXPECT_EQ(std::get<WalletSnapshot>(message).tip_height, 3u);
}

TEST(SnapshotJobs, SyncJobReportsAConfigurationFailure) {
  AppBase a;
  auto [tx, rx] = make_channel<SnapshotResult>();
  // A failure travels through the same channel as a snapshot would, as the text alternative of the
  // result.
  run_wallet_sync_job(tx, a.base.fake.process, "config/absent.toml", "", a.base.fake.wall_clock);
  { auto gone = std::move(tx); }
  SnapshotResult message = only_message(rx);
  ASSERT_TRUE(std::holds_alternative<std::string>(message));
  EXPECT_TRUE(std::get<std::string>(message).starts_with("failed to read config/absent.toml"));
}

TEST(SnapshotJobs, AutomaticSyncWaitsForItsClampedInterval) {
  struct Case {
    bool enabled;
    std::uint64_t interval;
    int waited;
    bool starts;
  };
  // The interval is held between 5 and 600 seconds: 0 and 2 both act as 5, 10'000 acts as 600, and
  // 15 stays as it is. Each limit is tried one second short and exactly reached, and the first
  // case shows that the switch overrides any wait.
  const std::vector<Case> cases = {
      {false, 15, 1000, false}, {true, 15, 14, false}, {true, 15, 15, true},       {true, 2, 4, false},
      {true, 2, 5, true},       {true, 0, 5, true},    {true, 10'000, 599, false}, {true, 10'000, 600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " every " << c.interval << "s after " << c.waited << "s");
    AppBase a;
    a.app.prefs.auto_sync_wallet_balances = c.enabled;
    a.app.prefs.auto_sync_wallet_interval_secs = c.interval;
    a.app.timers.last_sync_at = a.now();
    // The extra 999 ms show that the wait is not rounded up: 14 becomes 14.999 s, which must still
    // not start a sync due after 15.
    a.base.fake.clock.advance(std::chrono::milliseconds(c.waited * 1000 + 999));
    a.app.messages.status = "before";
    start_wallet_sync(a.app, false);
    EXPECT_EQ(a.app.flags.sync_running, c.starts);
    EXPECT_EQ(a.base.fake.threads.queued.size(), c.starts ? 1u : 0u);
    EXPECT_EQ(a.app.messages.status, "before");  // an automatic start writes no status
  }
}

TEST(SnapshotJobs, RefreshNowAppliesOrAlerts) {
  AppBase a;
  a.app.messages.alert = "old warning";
  note_alert(a.app, a.now());
  // An alert stays up for a minimum time counted from note_alert; once that has passed, a good
  // refresh may clear it.
  a.base.fake.clock.advance(kAlertShownAtLeast);
  refresh_wallet_snapshot_now(a.app);
  EXPECT_EQ(a.app.snapshot.tip_height, 3u);
  EXPECT_EQ(a.app.last_seen.tip_hash, a.app.snapshot.best_block_hash);
  EXPECT_EQ(a.app.prefs.payout_address, wallet_key.text);  // the default key fills a blank payout
  EXPECT_FALSE(a.app.messages.alert);
  EXPECT_EQ(a.app.timers.last_refresh_at, a.now());

  const WalletSnapshot before = a.app.snapshot;
  // A lone brace is not complete JSON, so loading the wallet fails while the chain and the
  // configuration stay readable.
  std::ofstream(a.base.stored.node.data_dir + "/wallet.json") << "{";
  // Moving the clock gives the last check of this test its meaning: the refresh time equals now
  // only if a failed refresh stamps it too.
  a.base.fake.clock.advance(std::chrono::milliseconds(5'000));
  refresh_wallet_snapshot_now(a.app);
  ASSERT_TRUE(a.app.messages.alert);
  EXPECT_TRUE(a.app.messages.alert->starts_with("Refresh failed: ")) << *a.app.messages.alert;
  // A failed refresh leaves the last good snapshot on screen.
  EXPECT_EQ(a.app.snapshot, before);
  EXPECT_EQ(a.app.timers.last_refresh_at, a.now());
}

// An immediate snapshot is built on a worker: the window thread loads
// nothing, keeps the last snapshot until the new one lands, and shows that
// one is on its way.
TEST(SnapshotJobs, ARequestedSnapshotIsBuiltOnAWorker) {
  AppBase a;
  const WalletSnapshot before = a.app.snapshot;
  request_wallet_snapshot(a.app);
  EXPECT_EQ(a.app.snapshot, before);
  // Two flags with different ends: snapshot_wanted lasts until a build begun after the request has
  // landed, refresh_running only as long as the current worker.
  EXPECT_TRUE(a.app.flags.snapshot_wanted);
  EXPECT_TRUE(a.app.flags.refresh_running);
  EXPECT_EQ(a.app.timers.last_refresh_at, a.now());
  ASSERT_EQ(a.base.fake.threads.queued.size(), 1U);
  a.base.fake.threads.run_all();
  ASSERT_TRUE(a.app.channels.refresh.has_value());
  auto got = a.app.channels.refresh->try_recv();
  ASSERT_TRUE(got.has_value());
  a.app.channels.refresh.reset();
  take_refresh_result(a.app, &*got.value);
  EXPECT_EQ(a.app.snapshot.tip_height, 3U);
  EXPECT_EQ(a.app.prefs.payout_address, wallet_key.text);
  EXPECT_FALSE(a.app.flags.snapshot_wanted);
  EXPECT_FALSE(a.app.flags.refresh_running);
}

// A build that began before the ask may have read the chain before the
// change the ask follows: another build follows it, and only that one ends
// the wait.
TEST(SnapshotJobs, ARequestDuringARunningBuildStartsAnotherAfterIt) {
  AppBase a;
  start_snapshot_refresh(a.app);
  // This build's result, made at height 3, now waits in the channel, and the refresh counts as
  // running until it is taken.
  a.base.fake.threads.run_all();  // read the three-block chain
  // The chain grows to height 4 only after that read, so the two builds can be told apart by their
  // tip.
  mine_blocks(a.state, a.base.config, wallet_key, 1);
  a.base.save_chain(a.state);
  request_wallet_snapshot(a.app);
  EXPECT_TRUE(a.base.fake.threads.queued.empty());  // one build at a time

  auto first = a.app.channels.refresh->try_recv();
  ASSERT_TRUE(first.has_value());
  // The channel is dropped before the result is handed over, because taking it may start the next
  // build, which stores a new channel here. Dropping it afterwards would lose that one.
  a.app.channels.refresh.reset();
  // The older result is still applied, but it does not meet the request, so the flag stays and a
  // second worker is queued at once.
  take_refresh_result(a.app, &*first.value);
  EXPECT_EQ(a.app.snapshot.tip_height, 3U);
  EXPECT_TRUE(a.app.flags.snapshot_wanted);
  ASSERT_EQ(a.base.fake.threads.queued.size(), 1U);
  a.base.fake.threads.run_all();
  auto second = a.app.channels.refresh->try_recv();
  ASSERT_TRUE(second.has_value());
  a.app.channels.refresh.reset();
  take_refresh_result(a.app, &*second.value);
  EXPECT_EQ(a.app.snapshot.tip_height, 4U);
  EXPECT_FALSE(a.app.flags.snapshot_wanted);
  EXPECT_TRUE(a.base.fake.threads.queued.empty());

  // A worker that ended without a word still ends the wait.
  request_wallet_snapshot(a.app);
  // Emptying the queue and the channel imitates a worker that sent nothing; the null pointer then
  // tells the application so.
  a.base.fake.threads.queued.clear();
  a.app.channels.refresh.reset();
  take_refresh_result(a.app, nullptr);
  EXPECT_FALSE(a.app.flags.snapshot_wanted);
  EXPECT_FALSE(a.app.flags.refresh_running);
}

// Which file failed to load is the first thing the alert says; the loader's
// own text follows unchanged.
TEST(SnapshotJobs, ALoadErrorNamesItsFile) {
  struct Case {
    const char* what;
    std::string file;  // relative to the base directory
    std::string bytes;
    std::string reason;
  };
  const std::string data = test::loadable_regtest_config().node.data_dir;
  const std::vector<Case> cases = {
      {"chain", data + "/chain.json", "{\n  \"network\": \"regtest\",\n  \"blocks\": [\n",
       "EOF while parsing a list at line 4 column 0"},
      {"wallet", data + "/wallet.json", "{\"version\": 1, \"network\": fi", "expected ident at line 1 column 28"},
      {"config", test::kBaseConfigPath, "[network]\nname = fi\n",
       "Error while parsing boolean: expected 'false', saw 'fi' at line 2 column 9"},
  };
  for (const Case& c : cases) {
    // A new base for each case, so exactly one of the three files is broken at a time.
    AppBase a;
    const std::filesystem::path file = a.base.dir.path() / c.file;
    std::ofstream(file) << c.bytes;
    refresh_wallet_snapshot_now(a.app);
    ASSERT_TRUE(a.app.messages.alert) << c.what;
    // The prefix is checked at position 0 and the reason anywhere after it, so further wording
    // around the reason does not matter.
    EXPECT_EQ(a.app.messages.alert->rfind("Refresh failed: " + file.string() + ": ", 0), 0U) << *a.app.messages.alert;
    EXPECT_NE(a.app.messages.alert->find(c.reason), std::string::npos) << *a.app.messages.alert;
  }

  // A file that is not there is named once, by the loader's own text.
  AppBase a;
  // Here the path appears as configured, not joined to the base directory, because no file path is
  // put in front of the loader's text.
  a.app.prefs.config_path = "config/none.toml";
  refresh_wallet_snapshot_now(a.app);
  ASSERT_TRUE(a.app.messages.alert);
  EXPECT_EQ(a.app.messages.alert->rfind("Refresh failed: failed to read config/none.toml: ", 0), 0U)
      << *a.app.messages.alert;
}

RecentBlock block_at(std::uint32_t height, const std::string& hash, const std::string& miner = "rdax1someone",
                     bool ours = false) {
  // By default the block belongs to someone else, so tests name a miner or claim it for the wallet
  // only where that matters.
  RecentBlock b;
  b.height = height;
  b.hash = hash;
  b.miner = miner;
  b.mined_by_wallet = ours;
  return b;
}

// A snapshot whose tip is `tip`, holding the given recent blocks.
WalletSnapshot snapshot_at(std::uint32_t tip, std::vector<RecentBlock> recent) {
  // Fields a test does not set keep the placeholder's values, which makes whole snapshots
  // comparable.
  WalletSnapshot s = placeholder_snapshot();
  s.tip_height = tip;
  // The newest block comes first in the list, and its hash goes into the tip's: tip 51 with "n51"
  // in front becomes "tip51n51". Two chains of equal height therefore still have different tips.
  s.best_block_hash = "tip" + std::to_string(tip) + (recent.empty() ? "" : recent.front().hash);
  s.recent_blocks = std::move(recent);
  return s;
}

TEST(ApplySnapshot, ReplacesTheSnapshotAndFillsABlankPayout) {
  AppBase a;
  a.app.messages.alert = "stale warning";
  // The alert is noted as shown long enough already, so this snapshot may clear it without the
  // clock being moved.
  note_alert(a.app, a.now() - kAlertShownAtLeast);
  // White space alone counts as blank, so the wallet's default address replaces it.
  a.app.prefs.payout_address = " \t";
  WalletSnapshot s = snapshot_at(4, {block_at(4, "h4")});
  s.default_address = wallet_key.text;
  apply_wallet_snapshot(a.app, s);
  EXPECT_EQ(a.app.prefs.payout_address, wallet_key.text);
  // Filling in the default is not an edit by the user, so it does not mark the preferences for
  // saving.
  EXPECT_FALSE(a.app.flags.prefs_dirty);
  EXPECT_EQ(a.app.snapshot, s);
  EXPECT_EQ(a.app.last_seen.tip_hash, s.best_block_hash);
  EXPECT_FALSE(a.app.messages.alert);
  EXPECT_TRUE(a.played().empty());  // the first snapshot follows nothing up

  // A payout that is already set wins over the snapshot's default address.
  a.app.prefs.payout_address = other.text;
  apply_wallet_snapshot(a.app, s);
  EXPECT_EQ(a.app.prefs.payout_address, other.text);
}

TEST(ApplySnapshot, FollowsThePendingMinedBlock) {
  // The field kept says whether the pending record survives the snapshot; the sounds are listed by
  // alias in playing order.
  struct Case {
    std::string name;
    int found_secs_ago;
    WalletSnapshot snapshot;
    bool kept;
    std::uint32_t confirmations;
    std::string status;
    std::vector<std::string> sounds;
  };
  // The pending block is "mine" at height 50. Another hash at 50 means it lost, but only while it
  // was found less than 1200 s ago. Otherwise confirmations are tip - height + 1: 1 at tip 50 and
  // 2 at tip 51, where it is announced. With no block 50 in the list there is no verdict, so the
  // record stays unchanged.
  const std::vector<Case> cases = {
      {"lost at its height",
       10,
       snapshot_at(52, {block_at(52, "n52"), block_at(51, "n51"), block_at(50, "n50")}),
       false,
       0,
       "Local candidate became stale; following the network-selected chain.",
       {"dax_network_mined"}},
      {"lost, found 1199 s ago",
       1199,
       snapshot_at(51, {block_at(51, "n51"), block_at(50, "n50")}),
       false,
       0,
       "Local candidate became stale; following the network-selected chain.",
       {"dax_network_mined"}},
      {"too old to follow",
       1200,
       snapshot_at(51, {block_at(51, "n51"), block_at(50, "n50")}),
       true,
       0,
       "before",
       {"dax_network_mined"}},
      {"on the tip", 10, snapshot_at(50, {block_at(50, "mine", wallet_key.text, true)}), true, 1, "before", {}},
      {"one block on",
       10,
       snapshot_at(51, {block_at(51, "n51"), block_at(50, "mine")}),
       true,
       2,
       "Your mined block #50 is confirmed on the active chain.",
       {"dax_mined"}},
      {"out of the recent blocks",
       10,
       snapshot_at(63, {block_at(63, "n63"), block_at(52, "n52")}),
       true,
       0,
       "before",
       {"dax_network_mined"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppBase a;
    // Advances 2000 s, so even the block found 1200 s ago lies 800 s after the clock's starting
    // point.
    a.base.fake.clock.advance(std::chrono::milliseconds(2'000'000));
    MinedBlockRecord mined;
    mined.hash = "mine";
    mined.height = 50;
    mined.found_at = a.now() - seconds(c.found_secs_ago);
    a.app.mining.pending_mined_block = mined;
    // Each case found its block at least 10 s ago, beyond the quiet spell after an own block, so
    // that spell does not silence the network sound here.
    a.app.mining.last_block_mined_at = mined.found_at;
    // A different earlier tip makes this a later snapshot; the first one an application gets is
    // not followed up with sounds or messages.
    a.app.last_seen.tip_hash = "earlier tip";
    a.app.messages.status = "before";
    apply_wallet_snapshot(a.app, c.snapshot);
    ASSERT_EQ(a.app.mining.pending_mined_block.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(a.app.mining.pending_mined_block->confirmations, c.confirmations);
    }
    EXPECT_EQ(a.app.messages.status, c.status);
    EXPECT_EQ(a.played(), c.sounds);
    // Only a confirmed block raises a notice; a lost one changes the status line alone.
    EXPECT_EQ(a.app.messages.notice.has_value(), c.confirmations >= 2);
  }
}

TEST(ApplySnapshot, AnnouncesAConfirmationOnce) {
  AppBase a;
  MinedBlockRecord mined;
  mined.hash = "mine";
  mined.height = 50;
  // Confirmation does not depend on age, so a block found this very moment will do.
  mined.found_at = a.now();
  a.app.mining.pending_mined_block = mined;
  a.app.last_seen.tip_hash = "tip50";
  apply_wallet_snapshot(a.app, snapshot_at(51, {block_at(51, "n51"), block_at(50, "mine")}));
  EXPECT_EQ(a.app.messages.notice,
            "Your mined block #50 is confirmed on the active chain with 2 confirmation(s). Reward remains immature "
            "until coinbase maturity.");
  EXPECT_EQ(a.played(), std::vector<std::string>{"dax_mined"});

  // Marker texts, so that a repeated announcement would be seen overwriting them.
  a.app.messages.notice = "later notice";
  a.app.messages.status = "later status";
  apply_wallet_snapshot(a.app, snapshot_at(52, {block_at(52, "n52"), block_at(51, "n51"), block_at(50, "mine")}));
  // The count still follows the chain, 52 - 50 + 1 = 3, although the announcement is not made
  // again.
  EXPECT_EQ(a.app.mining.pending_mined_block->confirmations, 3u);
  EXPECT_TRUE(a.app.mining.pending_mined_block->confirmed_announced);
  EXPECT_EQ(a.app.messages.notice, "later notice");
  EXPECT_EQ(a.app.messages.status, "later status");
  // Neither sound plays, even though block 52 is someone else's.
  EXPECT_TRUE(a.played().empty());

  // With sounds off the announcement is silent.
  AppBase quiet;
  // The switch affects the sound only; the notice has to appear all the same.
  quiet.app.prefs.sound_enabled = false;
  quiet.app.mining.pending_mined_block = mined;
  quiet.app.last_seen.tip_hash = "tip50";
  apply_wallet_snapshot(quiet.app, snapshot_at(51, {block_at(51, "n51"), block_at(50, "mine")}));
  EXPECT_TRUE(quiet.app.messages.notice);
  EXPECT_TRUE(quiet.played().empty());
}

TEST(ApplySnapshot, NetworkMinedSound) {
  struct Case {
    std::string name;
    RecentBlock newest;
    std::string payout;
    bool enabled;
    std::optional<int> mined_secs_ago;
    bool plays;
  };
  // Payout and miner are compared without surrounding white space, so a leading space on one and a
  // newline on the other still match. After a block of our own the sound is held back at 4 seconds
  // and plays again at 8.
  const std::vector<Case> cases = {
      {"someone else's block", block_at(9, "n9"), "", true, std::nullopt, true},
      {"the wallet's block", block_at(9, "n9", "rdax1someone", true), "", true, std::nullopt, false},
      {"the payout's block", block_at(9, "n9", " " + other.text), other.text + "\n", true, std::nullopt, false},
      {"another payout", block_at(9, "n9", other.text), recipient.text, true, std::nullopt, true},
      {"switched off", block_at(9, "n9"), "", false, std::nullopt, false},
      {"right after our own block", block_at(9, "n9"), "", true, 4, false},
      {"eight seconds after it", block_at(9, "n9"), "", true, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppBase a;
    a.app.prefs.payout_address = c.payout;
    a.app.prefs.network_sound_enabled = c.enabled;
    // Left unset when the case names no time, which stands for never having mined a block.
    if (c.mined_secs_ago) a.app.mining.last_block_mined_at = a.now() - seconds(*c.mined_secs_ago);
    a.app.last_seen.tip_hash = "tip8";
    apply_wallet_snapshot(a.app, snapshot_at(9, {c.newest}));
    EXPECT_EQ(a.played(), c.plays ? std::vector<std::string>{"dax_network_mined"} : std::vector<std::string>{});
  }
  // An unchanged tip plays nothing.
  AppBase a;
  // The same foreign block as in the first case, but its tip has been seen already, so there is
  // nothing new to announce.
  WalletSnapshot s = snapshot_at(9, {block_at(9, "n9")});
  a.app.last_seen.tip_hash = s.best_block_hash;
  apply_wallet_snapshot(a.app, s);
  EXPECT_TRUE(a.played().empty());
}

TEST(TransactionStatus, ConfirmedPendingOrNotFound) {
  AppBase a;
  const WalletFile wallet = wallet_of({wallet_key});
  // The payment waits in the mempool of the state in memory until mine_mempool puts it into block
  // 4.
  const Transaction confirmed = a.base.pay(a.state, wallet, recipient, 100'000'000);
  mine_mempool(a.state, a.base.config, other);  // block 4
  // Two more blocks bring the tip to 6, so the payment in block 4 has 6 - 4 + 1 = 3 confirmations.
  mine_blocks(a.state, a.base.config, other, 2);
  // Made after the last block, so it is still in the mempool when the chain is saved.
  const Transaction pending = a.base.pay(a.state, wallet, recipient, 200'000'000);
  a.base.save_chain(a.state);
  const auto hex = [](const Transaction& tx) { return block_hash_hex(transaction_id(tx)); };

  struct Case {
    std::string name, txid;
    TxStatus status;
  };
  // The id is matched as exact text: upper case or a leading space finds nothing, and neither is
  // an error. The coinbase of the tip has 6 - 6 + 1 = 1 confirmation, while the genesis coinbase
  // is reported as not found.
  const std::vector<Case> cases = {
      {"in block 4 of 6", hex(confirmed), TxConfirmed{4, 3}},
      {"a coinbase", hex(a.state.blocks[6].transactions[0]), TxConfirmed{6, 1}},
      {"in the mempool", hex(pending), TxPending{}},
      {"upper case", ascii_upper(hex(confirmed)), TxNotFound{}},
      {"genesis coinbase", hex(a.state.blocks[0].transactions[0]), TxNotFound{}},
      {"not hex", "not a txid", TxNotFound{}},
      {"with white space", " " + hex(pending), TxNotFound{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = lookup_transaction_status(a.base.fake.process, test::kBaseConfigPath, c.txid);
    ASSERT_TRUE(status.ok()) << status.error().chain();
    // The kinds must agree before the fields are compared, because std::get on the expected value
    // would throw otherwise.
    ASSERT_EQ(status.value().index(), c.status.index());
    if (const auto* got = std::get_if<TxConfirmed>(&status.value())) {
      EXPECT_EQ(got->height, std::get<TxConfirmed>(c.status).height);
      EXPECT_EQ(got->confirmations, std::get<TxConfirmed>(c.status).confirmations);
    }
  }
  // A configuration that does not load is an error of the lookup itself, not a transaction that
  // was not found.
  auto missing = lookup_transaction_status(a.base.fake.process, "config/absent.toml", hex(confirmed));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().chain().starts_with("failed to read"));
}

}  // namespace
}  // namespace dax::desktop

namespace dax::desktop {
namespace {

// An application whose refresh counts its builds (each build asks the survey
// once) and reads the files' times as safely settled.
struct IdleBase : AppBase {
  int builds = 0;

  IdleBase() {
    app.refresh_inputs = std::make_shared<RefreshInputs>();
    // Runs 10 s ahead of the real file clock, so files written a moment ago look old enough for
    // their times to be relied on.
    app.refresh_inputs->file_clock = [] { return platform::file_clock_ns() + 10'000'000'000; };
    // The counter is reached through this, so the callback is valid only while this object lives
    // at its address.
    app.refresh_inputs->sources.survey = [this](const NodeConfig&) {
      ++builds;
      return Result<p2p::PeerSnapshot>(p2p::PeerSnapshot{});
    };
    app.refresh_inputs->sources.memo = nullptr;
  }

  // The first snapshot fills the blank payout and writes the identity file
  // with it: both are inputs, so one more build follows before the quiet.
  void settle() {
    // Both refreshes must build. The count then returns to zero, so a test sees only the builds it
    // causes itself.
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(refresh());
    builds = 0;
  }

  // One periodic refresh, run and taken as the frame takes it; whether it
  // sent a snapshot.
  bool refresh(bool force = false) {
    start_snapshot_refresh(app, force);
    base.fake.threads.run_all();
    // An empty receive is the normal outcome of an idle refresh: the worker ended without a
    // message because no input had changed.
    auto got = app.channels.refresh->try_recv();
    app.channels.refresh.reset();
    // A pointer into the local result is passed, or null for no message; either way the
    // application ends its running state.
    take_refresh_result(app, got.has_value() ? &*got.value : nullptr);
    return got.has_value();
  }
};

// An idle refresh builds nothing while nothing a build reads changed; any
// change of an input, the snapshot's age and an asked-for snapshot rebuild.
TEST(SnapshotJobs, AnIdleRefreshBuildsOnlyWhenAnInputChanged) {
  {
    IdleBase a;
    a.settle();
    EXPECT_EQ(a.app.snapshot.tip_height, 3U);
    const WalletSnapshot built = a.app.snapshot;
    EXPECT_FALSE(a.refresh());
    EXPECT_FALSE(a.refresh());
    // The survey is asked once per build, so zero shows that the work was skipped and not merely
    // its message.
    EXPECT_EQ(a.builds, 0);
    EXPECT_EQ(a.app.snapshot, built);
    EXPECT_FALSE(a.app.flags.refresh_running);
    // A request by the user builds although no input changed, which the count of 1 below confirms.
    request_wallet_snapshot(a.app);  // the Reload button's way
    a.base.fake.threads.run_all();
    auto got = a.app.channels.refresh->try_recv();
    a.app.channels.refresh.reset();
    ASSERT_TRUE(got.has_value());
    take_refresh_result(a.app, &*got.value);
    EXPECT_EQ(a.builds, 1);
  }
  struct Case {
    const char* what;
    std::function<void(IdleBase&)> change;
  };
  const std::vector<Case> cases = {
      {"chain.json saved with a new block",
       [](IdleBase& a) {
         mine_blocks(a.state, a.base.config, other, 1);
         a.base.save_chain(a.state);
       }},
      {"wallet.json saved with another key",
       [](IdleBase& a) {
         a.base.save(wallet_of({wallet_key, recipient}));
       }},
      {"the configuration rewritten",
       [](IdleBase& a) {
         // The smallest possible change of one value is enough, since any rewrite of the file
         // counts as a change.
         a.base.config.mempool.min_relay_fee_atoms += 1;
         a.base.rewrite_config();
       }},
      {"the peer file written",
       [](IdleBase& a) { std::ofstream(a.base.stored.node.data_dir + "/peers.json") << "[\"127.0.0.1:1\"]"; }},
      {"the peer registry written",
       [](IdleBase& a) { std::ofstream(a.base.stored.node.data_dir + "/peer-registry.json") << "[]"; }},
      {"the payout changed", [](IdleBase& a) { a.app.prefs.payout_address = other.text; }},
      {"the configuration path changed",
       [](IdleBase& a) {
         // The copy has the same content, which shows that the path itself is an input and not
         // only what the file holds.
         std::filesystem::copy_file(a.base.dir.path() / test::kBaseConfigPath, a.base.dir.path() / "config/b.toml");
         a.app.prefs.config_path = "config/b.toml";
       }},
      {"the last build grew old",
       [](IdleBase& a) {
         // Set to exactly the limit: an unchanged snapshot of that age already counts as too old.
         a.base.fake.wall_clock.set(a.base.fake.wall_clock.unix_seconds() + kUnchangedSnapshotMaxAgeSecs);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdleBase a;
    a.settle();
    // The control before the change: without it, the rebuild below could be left over from
    // settling.
    EXPECT_FALSE(a.refresh());
    c.change(a);
    EXPECT_TRUE(a.refresh());
    // One change costs one build, not several.
    EXPECT_EQ(a.builds, 1);
    // What landed is what a fresh build of the changed files gives.
    auto fresh = a.base.build(a.app.prefs.payout_address);
    // Built directly from the same files and the current payout, then compared by height, key
    // count and total.
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(a.app.snapshot.tip_height, fresh.value().tip_height);
    EXPECT_EQ(a.app.snapshot.wallet_key_count, fresh.value().wallet_key_count);
    EXPECT_EQ(a.app.snapshot.total, fresh.value().total);
  }
}

// The first snapshot does not wait for the peers: its peer figures are
// marked as loading, the survey runs once it was sent, and the next refresh
// builds again to show what the survey found though no file changed.
TEST(SnapshotJobs, TheBalancesDoNotWaitForThePeerSurvey) {
  AppBase a;
  // Peers are on so that the survey takes part, with no bootnodes configured to dial.
  a.base.config.p2p.enabled = true;
  a.base.config.p2p.bootnodes.clear();
  a.base.rewrite_config();
  a.app.refresh_inputs = std::make_shared<RefreshInputs>();
  a.app.refresh_inputs->file_clock = [] { return platform::file_clock_ns() + 10'000'000'000; };
  a.app.refresh_inputs->sources.memo = nullptr;
  std::optional<SnapshotResult> sent_before_survey;
  int surveys = 0;
  // This is the survey run after sending, a different hook from the one in sources that IdleBase
  // counts builds with.
  a.app.refresh_inputs->survey = [&](const NodeConfig&) {
    // On its first call the survey looks into the channel itself, so a message found there must
    // have been sent before the survey began.
    if (surveys++ == 0) {
      auto got = a.app.channels.refresh->try_recv();
      if (got.has_value()) sent_before_survey = std::move(*got.value);
    }
    // The figures 5 and 2 return below as "5 known" and "2 global live".
    return Result<p2p::PeerSnapshot>(p2p::PeerSnapshot{true, 5, 1, 1, 2, {}});
  };
  start_snapshot_refresh(a.app, true);
  a.base.fake.threads.run_all();
  ASSERT_EQ(surveys, 1);
  ASSERT_TRUE(sent_before_survey.has_value());
  ASSERT_TRUE(std::holds_alternative<WalletSnapshot>(*sent_before_survey));
  a.app.channels.refresh.reset();
  // The application is given the early snapshot, so it shows the balances while the peer line
  // still reads as loading.
  take_refresh_result(a.app, &*sent_before_survey);
  EXPECT_EQ(a.app.snapshot.tip_height, 3U);
  EXPECT_TRUE(a.app.snapshot.peers_loading);
  EXPECT_EQ(p2p_peers_text(a.app.snapshot), kLoadingText);

  // Not forced and with no file changed: the answer of the survey is the only new input, so a
  // message here must come from it.
  start_snapshot_refresh(a.app, false);
  a.base.fake.threads.run_all();
  auto next = a.app.channels.refresh->try_recv();
  ASSERT_TRUE(next.has_value()) << "no build for the survey's answer";
  a.app.channels.refresh.reset();
  take_refresh_result(a.app, &*next.value);
  EXPECT_FALSE(a.app.snapshot.peers_loading);
  EXPECT_EQ(p2p_peers_text(a.app.snapshot), "2 global live / 1 direct / 5 known");
}

// On a long chain whose view is not made yet, the refresh worker sends the
// snapshot without its activity first, then the whole one; the next
// refresh, with the view kept, sends the whole one alone.
TEST(SnapshotJobs, ALongChainsBalancesAreSentBeforeItsActivity) {
  AppBase a;
  ChainViewMemo memo;
  a.app.refresh_inputs = std::make_shared<RefreshInputs>();
  a.app.refresh_inputs->sources.memo = &memo;
  // Genesis and three mined blocks make exactly four, so this short chain just reaches the length
  // that is treated as long.
  a.app.refresh_inputs->sources.names_first_from_blocks = 4;  // the base's chain
  const auto messages = [&] {
    start_snapshot_refresh(a.app, true);
    a.base.fake.threads.run_all();
    std::vector<WalletSnapshot> sent;
    // Takes whatever the worker sent, one message or two. The loop ends on an empty channel as
    // well as on a closed one, so the check after it makes sure the worker is really done.
    for (auto got = a.app.channels.refresh->try_recv(); got.has_value(); got = a.app.channels.refresh->try_recv()) {
      EXPECT_TRUE(std::holds_alternative<WalletSnapshot>(*got.value));
      if (auto* s = std::get_if<WalletSnapshot>(&*got.value)) sent.push_back(std::move(*s));
    }
    EXPECT_TRUE(a.app.channels.refresh->try_recv().disconnected());
    a.app.channels.refresh.reset();
    // The result is not handed to the application here, so the flag is cleared by hand; left set,
    // it would keep the next refresh from starting.
    a.app.flags.refresh_running = false;
    return sent;
  };
  const std::vector<WalletSnapshot> first = messages();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].activity_loading);
  EXPECT_TRUE(first[0].activity.empty());
  // The early snapshot already has the final balance; only its list of activity is still to come.
  EXPECT_EQ(first[0].total, first[1].total);
  EXPECT_FALSE(first[1].activity_loading);
  // One entry for each of the three blocks the wallet's key mined.
  EXPECT_EQ(first[1].activity.size(), 3u);
  const std::vector<WalletSnapshot> next = messages();
  // The view was kept in the memo by the first refresh, so no early snapshot is needed, and the
  // result equals the earlier full one.
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], first[1]);
}

// A file changed within the file clock's margin of its stamp may keep its
// times: such a stamp never spares a build.
TEST(SnapshotJobs, AFreshlyWrittenInputIsNeverTrusted) {
  IdleBase a;
  // Without the 10 s lead, the files written by this test are still within the margin.
  a.app.refresh_inputs->file_clock = [] { return platform::file_clock_ns(); };
  EXPECT_TRUE(a.refresh());
  EXPECT_TRUE(a.refresh());
  // Two refreshes with nothing written by the test between them still make two builds, where
  // settled files would have spared the later one.
  EXPECT_EQ(a.builds, 2);
}

// A failed build is tried again at the next refresh.
TEST(SnapshotJobs, AFailedBuildIsRetried) {
  IdleBase a;
  std::ofstream(a.base.dir.path() / test::kBaseConfigPath) << "not a configuration";
  // A failure is a message too, so the helper reports true although no snapshot was made.
  EXPECT_TRUE(a.refresh());
  EXPECT_NE(a.app.messages.alert, "");
  // The broken file has not changed since, yet a message comes again: a failed build does not
  // count as the last good state.
  EXPECT_TRUE(a.refresh());
}

}  // namespace
}  // namespace dax::desktop
