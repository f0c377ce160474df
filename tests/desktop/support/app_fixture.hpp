// An application object over fake seams, with the clock readings start-up
// gives it, and a base directory of its own holding a regtest configuration
// whose peer-to-peer section is off.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/node_config.hpp"
#include "core/desktop_app.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace dax::test {

struct AppFixture {
  TempDir base;
  FakePlatform fakes;
  std::unique_ptr<desktop::DesktopApp> app;
  NodeConfig config = regtest_config();

  AppFixture() {
    std::filesystem::create_directories(base.path() / "config");
    fakes.process.cwd = base.path().string();
    fakes.process.exe = (base.path() / "bin" / "dax_core").string();
    config.p2p.enabled = false;
    config.node.data_dir = "data/regtest";
    config.consensus.difficulty_adjustment_interval = 2016;  // the loader refuses 0
    write_config();
    app = std::make_unique<desktop::DesktopApp>(fakes.platform);
    const auto now = fakes.clock.now();
    app->prefs.config_path = "config/regtest.toml";
    app->prefs.setup_complete = true;
    app->timers.tx_status_polled_at = now - std::chrono::seconds(10);
    app->timers.last_sync_at = now - std::chrono::seconds(15);
    app->timers.started_at = now;
    app->timers.last_refresh_at = now - std::chrono::seconds(10);
    // Unlike start-up, no automatic update check is due: tests that want one
    // back-date it themselves.
    app->timers.last_update_check_at = now;
  }

  void write_config() const {
    std::ofstream(base.path() / "config" / "regtest.toml") << write_node_config_toml(config);
  }

  [[nodiscard]] std::string data_dir() const { return (base.path() / "data" / "regtest").string(); }

  void advance(std::chrono::milliseconds by) { fakes.clock.advance(by); }
  [[nodiscard]] desktop::TimePoint now() const { return fakes.clock.now(); }
};

}  // namespace dax::test
