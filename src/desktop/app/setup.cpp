#include "app/setup.hpp"

#include <array>
#include <filesystem>
#include <fmt/format.h>

#include "app/embedded_node.hpp"
#include "app/paths.hpp"
#include "consensus/config_loader.hpp"
#include "jobs/snapshot_jobs.hpp"
#include "mining/mining_run.hpp"
#include "platform/files.hpp"

namespace dax::desktop {
namespace {

constexpr std::array<SetupProfileInfo, 3> kProfiles{{
    {"config/regtest-lan.toml", "config/dax-core-regtest-lan.toml", "Regtest-LAN rehearsal",
     "LAN rehearsal uses automatic UDP peer discovery. Start dax_core on every mini-PC; they find each other on "
     "the same LAN."},
    {"config/testnet.toml", "config/dax-core-testnet.toml", "Public testnet",
     "Testnet uses built-in public DNS seed domains plus peer exchange. Users do not enter seed IPs."},
    {"config/mainnet.toml", "config/dax-core-mainnet.toml", "Mainnet production",
     "Mainnet uses built-in official DNS seed domains plus peer exchange. Users do not enter seed IPs."},
}};

// The preset as this installation runs it: a listening node that mines
// nothing until the user asks and announces no fixed address.
void adjust_preset(NodeConfig& config, SetupProfile profile) {
  config.p2p.enabled = true;
  if (profile == SetupProfile::RegtestLan) config.p2p.bootnodes.clear();
  config.p2p.advertise_addr.clear();
  config.p2p.bind = fmt::format("0.0.0.0:{}", config.network.default_port);
  config.mining.enabled = false;
  config.mining.miner_address.clear();
}

Status write_setup_config(const ProcessHost& process, SetupProfile profile) {
  const SetupProfileInfo& info = setup_profile_info(profile);
  NodeConfig config = DAX_TRY(load_node_config(locate_app_file(process, info.preset)));
  adjust_preset(config, profile);
  const std::string output = resolve_app_path(process, info.output);
  const std::string parent = platform::parent_directory(output);
  if (!parent.empty()) DAX_TRY_STATUS(platform::create_directories(parent));
  // Replaced in one step, so a crash never leaves half a configuration.
  return platform::replace_file(output, output + ".tmp", write_node_config_toml(config));
}

}  // namespace

const SetupProfileInfo& setup_profile_info(SetupProfile profile) {
  return kProfiles.at(static_cast<std::size_t>(profile));
}

void apply_setup_start(DesktopApp& app) {
  const SetupProfile profile = app.prefs.setup_profile;
  Status written = write_setup_config(*app.platform.process, profile);
  if (!written.ok()) {
    app.alert = "Setup failed: " + written.error().chain();
    return;
  }
  const SetupProfileInfo& info = setup_profile_info(profile);
  app.prefs.config_path = std::string(info.output);
  app.prefs.setup_complete = true;
  app.prefs_dirty = true;
  app.status = fmt::format("Setup complete: {}", info.label);
  app.notice = "DAX Doza is configured. Create/paste a payout address and start mining when ready.";
  refresh_wallet_snapshot_now(app);
  save_payout_as_miner_address(app);
  start_embedded_node(app);
}

void apply_setup_reset(DesktopApp& app) {
  app.prefs.setup_complete = false;
  app.prefs_dirty = true;
  app.status = "Setup wizard reset.";
}

}  // namespace dax::desktop
