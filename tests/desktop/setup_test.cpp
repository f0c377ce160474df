// The first-run setup and the embedded node's start.
// ctest-labels: threads
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "consensus/config_loader.hpp"
#include "core/embedded_node.hpp"
#include "platform/net.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::desktop {
namespace {

using test::AppFixture;

// A main-network preset of the test's own: loopback peers only.
NodeConfig write_mainnet_preset(const AppFixture& f) {
  // Starts from the fixture's configuration, so the preset loads cleanly and differs from it only
  // in the fields set below.
  NodeConfig preset = f.config;
  // Peers off, a fixed port and mining on are the opposite of what setup must write, so a value
  // copied through unadjusted shows up in the comparison. The bootnode is the one value here that
  // has to survive.
  preset.p2p.enabled = false;
  preset.p2p.bootnodes = {"127.0.0.1:1"};
  preset.p2p.advertise_addr = "127.0.0.1:7000";
  preset.p2p.bind = "127.0.0.1:7000";
  preset.mining.enabled = true;
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // a caller runs setup.
  std::ofstream(f.base.path() / "config" / "mainnet.toml") << write_node_config_toml(preset);
  return preset;
}

TEST(Setup, StartWritesTheAdjustedPresetAndStartsTheNode) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.prefs.setup_complete = false;
  app.prefs.setup_profile = SetupProfile::Mainnet;
  NodeConfig preset = write_mainnet_preset(f);
  // Setup reads the preset from the base directory, so it has to be written before this call.
  apply_setup_start(app);
  ASSERT_FALSE(app.messages.alert.has_value()) << *app.messages.alert;
  EXPECT_EQ(app.prefs.config_path, "config/dax-core-mainnet.toml");
  EXPECT_TRUE(app.prefs.setup_complete);
  EXPECT_TRUE(app.flags.prefs_dirty);
  EXPECT_EQ(app.messages.status, "Embedded P2P node starting...");  // the node start comes last
  EXPECT_EQ(app.messages.notice, "DAX Doza is configured. Create/paste a payout address and start mining when ready.");
  EXPECT_TRUE(app.flags.node_started);

  // The stored path is relative to the base directory, so the test joins the two before it loads
  // the file.
  auto written = load_node_config((f.base.path() / "config" / "dax-core-mainnet.toml").string());
  ASSERT_TRUE(written.ok()) << written.error().chain();
  // The returned preset becomes the expected value by taking the same adjustments setup makes:
  // peers on, no advertised address, any interface on the network's default port instead of 7000,
  // mining off and no miner address.
  preset.p2p.enabled = true;
  preset.p2p.advertise_addr.clear();
  preset.p2p.bind = fmt::format("0.0.0.0:{}", preset.network.default_port);
  preset.mining.enabled = false;
  preset.mining.miner_address.clear();
  // Comparing the whole structure also catches a field that setup changed without being meant to.
  EXPECT_EQ(*written, preset);  // bootnodes kept for this profile, data_dir still relative
}

TEST(Setup, RegtestLanEmptiesTheBootnodesAndResetKeepsTheNode) {
  AppFixture f;
  DesktopApp& app = *f.app;
  NodeConfig preset = f.config;
  // A bootnode in the preset makes the empty list below proof that setup removed it, not that
  // there was none to begin with.
  preset.p2p.bootnodes = {"127.0.0.1:2"};
  std::ofstream(f.base.path() / "config" / "regtest-lan.toml") << write_node_config_toml(preset);
  app.prefs.setup_profile = SetupProfile::RegtestLan;
  apply_setup_start(app);
  auto written = load_node_config((f.base.path() / "config" / "dax-core-regtest-lan.toml").string());
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(written->p2p.bootnodes.empty());

  // Reset only reopens the wizard: the completed flag goes, while the chosen configuration path
  // and the started node stay.
  apply_setup_reset(app);
  EXPECT_FALSE(app.prefs.setup_complete);
  EXPECT_EQ(app.messages.status, "Setup wizard reset.");
  EXPECT_EQ(app.prefs.config_path, "config/dax-core-regtest-lan.toml");
  // Counted after the first start, which may have queued the node's thread, so any growth from
  // here on would be a second node.
  const auto threads_before = f.fakes.threads.queued.size();
  apply_setup_start(app);
  EXPECT_EQ(app.messages.status, "Setup complete: Regtest-LAN rehearsal");  // no second node start
  EXPECT_EQ(f.fakes.threads.queued.size(), threads_before);
}

TEST(Setup, AnInvalidPresetChangesNothing) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.prefs.setup_complete = false;
  NodeConfig preset = f.config;
  // Zero still parses as a number but fails the loader's range check, so the failure comes from
  // validation and not from the syntax.
  preset.mining.duty_cycle_percent = 0;
  std::ofstream(f.base.path() / "config" / "mainnet.toml") << write_node_config_toml(preset);
  apply_setup_start(app);
  ASSERT_TRUE(app.messages.alert.has_value());
  // The loader's text after the path of the file it came from.
  EXPECT_EQ(*app.messages.alert,
            "Setup failed: " + (f.base.path() / "config" / "mainnet.toml").string() + ": invalid duty cycle");
  EXPECT_FALSE(app.prefs.setup_complete);
  EXPECT_FALSE(app.flags.prefs_dirty);
  // The path is still the fixture's, so a failed setup leaves the application on the configuration
  // it had.
  EXPECT_EQ(app.prefs.config_path, "config/regtest.toml");
  EXPECT_FALSE(std::filesystem::exists(f.base.path() / "config" / "dax-core-mainnet.toml"));

  // A preset that cannot be opened is reported under its relative path, unlike the full path
  // above. Searching backwards from position 0 matches only at the start, which leaves the
  // system's own reason unchecked.
  std::filesystem::remove(f.base.path() / "config" / "mainnet.toml");
  apply_setup_start(app);
  EXPECT_EQ(app.messages.alert->rfind("Setup failed: failed to read config/mainnet.toml", 0), 0U)
      << *app.messages.alert;
}

// A configuration the user had (edited bootnodes, ports) is never lost: setup
// keeps it beside the new one, and an earlier kept copy too.
TEST(Setup, AnExistingConfigurationThatDiffersIsKeptBesideTheNewOne) {
  // The steps share one application and one directory, and each relies on the files the step
  // before left, so their order matters.
  AppFixture f;
  DesktopApp& app = *f.app;
  app.prefs.setup_complete = false;
  write_mainnet_preset(f);
  const std::filesystem::path output = f.base.path() / "config" / "dax-core-mainnet.toml";
  const std::string configured = "DAX Doza is configured. Create/paste a payout address and start mining when ready.";
  // The note opens with a space because it is appended straight to the configured notice.
  const auto kept_note = [](const std::filesystem::path& kept) {
    return fmt::format(" The previous configuration was kept as {}.", kept.string());
  };

  // No file yet: nothing to keep.
  apply_setup_start(app);
  ASSERT_FALSE(app.messages.alert.has_value()) << *app.messages.alert;
  EXPECT_EQ(app.messages.notice, configured);
  // The preset never changes in this test, so this text is what each later start must write again.
  const std::string written = test::slurp(output);

  // The same file again: nothing to keep either.
  apply_setup_start(app);
  EXPECT_EQ(app.messages.notice, configured);
  EXPECT_FALSE(std::filesystem::exists(output.string() + ".bak"));

  // The user's edit is kept as ".bak".
  const std::string edited = written + "\n# my own bootnodes\n";
  // Opening the stream truncates the file, so the edit replaces the content entirely.
  std::ofstream(output) << edited;
  apply_setup_start(app);
  EXPECT_EQ(app.messages.notice, configured + kept_note(output.string() + ".bak"));
  EXPECT_EQ(test::slurp(output.string() + ".bak"), edited);
  // The edit lives on only in the copy; the active file is generated afresh from the preset.
  EXPECT_EQ(test::slurp(output), written);

  // Another edit: the first ".bak" stays, the new one takes the next name.
  const std::string edited_again = written + "\n# other ports\n";
  std::ofstream(output) << edited_again;
  apply_setup_start(app);
  // The name ".bak" is taken by different content, so the number 1 is added and the older copy is
  // not overwritten.
  EXPECT_EQ(app.messages.notice, configured + kept_note(output.string() + ".bak.1"));
  EXPECT_EQ(test::slurp(output.string() + ".bak"), edited);
  EXPECT_EQ(test::slurp(output.string() + ".bak.1"), edited_again);

  // The first edit once more: its copy is there already and serves.
  std::ofstream(output) << edited;
  // Copies are matched by content: this edit equals ".bak" and not ".bak.1", so the notice names
  // the first and no ".bak.2" appears.
  apply_setup_start(app);
  EXPECT_EQ(app.messages.notice, configured + kept_note(output.string() + ".bak"));
  EXPECT_FALSE(std::filesystem::exists(output.string() + ".bak.2"));
}

TEST(Setup, AConfigurationThatCannotBeKeptIsNotReplaced) {
  AppFixture f;
  DesktopApp& app = *f.app;
  app.prefs.setup_complete = false;
  write_mainnet_preset(f);
  const std::filesystem::path output = f.base.path() / "config" / "dax-core-mainnet.toml";
  // This makes the output path itself a directory, and the inner one serves as a witness that
  // setup neither removed nor replaced it.
  std::filesystem::create_directories(output / "inside");  // exists, does not read
  apply_setup_start(app);
  ASSERT_TRUE(app.messages.alert.has_value());
  EXPECT_EQ(app.messages.alert->rfind("Setup failed: failed to read " + output.string() + ": ", 0), 0U)
      << *app.messages.alert;
  EXPECT_FALSE(app.prefs.setup_complete);
  EXPECT_TRUE(std::filesystem::is_directory(output / "inside"));
}

TEST(EmbeddedNode, StartsOnceAndOnlyWithPeersEnabled) {
  AppFixture f;
  DesktopApp& app = *f.app;
  start_embedded_node(app);  // p2p off in the fixture
  EXPECT_FALSE(app.flags.node_started);
  EXPECT_EQ(app.messages.status, "Ready.");
  EXPECT_TRUE(f.fakes.threads.queued.empty());

  app.prefs.config_path = "config/none.toml";
  // A configuration that does not load raises an alert and leaves the started flag clear, which is
  // why the later start in this test can still succeed.
  start_embedded_node(app);
  ASSERT_TRUE(app.messages.alert.has_value());
  EXPECT_EQ(app.messages.alert->rfind("Could not start embedded P2P node: failed to read config/none.toml", 0), 0U);
  EXPECT_FALSE(app.flags.node_started);

  f.config.p2p.enabled = true;
  // Port 0 lets the system choose a free port, so the test depends on no fixed one.
  f.config.p2p.bind = "127.0.0.1:0";
  f.write_config();
  app.prefs.config_path = "config/regtest.toml";
  start_embedded_node(app);
  // The second call must see the started flag and return, otherwise two threads would be queued.
  start_embedded_node(app);
  EXPECT_TRUE(app.flags.node_started);
  EXPECT_EQ(app.messages.status, "Embedded P2P node starting...");
  EXPECT_EQ(f.fakes.threads.queued.size(), 1U);
  EXPECT_TRUE(app.channels.node.has_value());
}

TEST(EmbeddedNode, AnOccupiedPortEndsTheThreadWithItsText) {
  AppFixture f;
  NodeConfig config = f.config;
  config.node.data_dir = f.data_dir();
  config.p2p.enabled = true;
  // Hold a port, then ask the node to bind it.
  auto held = platform::TcpListener::bind("127.0.0.1:0");
  ASSERT_TRUE(held.ok());
  // Port 0 was replaced by a real port at binding, so the address is read back from the listener,
  // which stays open to the end of the test.
  config.p2p.bind = held->local_addr().value().to_string();
  auto [tx, rx] = make_channel<std::string>();
  // Called directly on the test's thread: the failed bind makes it return, so its text is already
  // in the channel when it is read.
  embedded_node_thread(tx, config);
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got.value->rfind("Embedded P2P listener stopped: failed to bind p2p listener on " + config.p2p.bind, 0), 0U)
      << *got.value;
}

}  // namespace
}  // namespace dax::desktop
