#include "app/setup.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <fmt/format.h>

#include "app/mining_run.hpp"
#include "app/wallet_refresh.hpp"
#include "consensus/config_loader.hpp"
#include "core/embedded_node.hpp"
#include "core/kept_copies.hpp"
#include "core/paths.hpp"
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

// Setup never loses a configuration the user had: an existing file that
// differs from the new one is kept beside it first. The kept copy's name,
// when one was needed.
Result<std::optional<std::string>> keep_replaced_config(const std::string& output, std::string_view text) {
  if (!DAX_TRY(platform::path_exists(output))) return std::optional<std::string>();
  const std::string old = DAX_TRY(platform::read_file(output).context(fmt::format("failed to read {}", output)));
  if (old == text) return std::optional<std::string>();
  std::string kept =
      DAX_TRY(keep_copy(output, old, ".bak").context(fmt::format("could not keep a copy of {}", output)));
  return std::optional<std::string>(std::move(kept));
}

// The copy of the configuration it replaced, if it kept one.
Result<std::optional<std::string>> write_setup_config(const ProcessHost& process, SetupProfile profile) {
  const SetupProfileInfo& info = setup_profile_info(profile);
  NodeConfig config = DAX_TRY(load_config_file(locate_app_file(process, info.preset)));
  adjust_preset(config, profile);
  const std::string output = resolve_app_path(process, info.output);
  const std::string parent = platform::parent_directory(output);
  if (!parent.empty()) DAX_TRY_STATUS(platform::create_directories(parent));
  const std::string text = write_node_config_toml(config);
  std::optional<std::string> kept = DAX_TRY(keep_replaced_config(output, text));
  // Replaced in one step, so a crash never leaves half a configuration.
  DAX_TRY_STATUS(platform::replace_file(output, output + ".tmp", text));
  return kept;
}

}  // namespace

const SetupProfileInfo& setup_profile_info(SetupProfile profile) {
  return kProfiles.at(static_cast<std::size_t>(profile));
}

void apply_setup_start(DesktopApp& app) {
  const SetupProfile profile = app.prefs.setup_profile;
  Result<std::optional<std::string>> written = write_setup_config(*app.platform.process, profile);
  if (!written.ok()) {
    app.messages.alert = "Setup failed: " + written.error().chain();
    return;
  }
  const SetupProfileInfo& info = setup_profile_info(profile);
  app.prefs.config_path = std::string(info.output);
  app.prefs.setup_complete = true;
  app.flags.prefs_dirty = true;
  app.messages.status = fmt::format("Setup complete: {}", info.label);
  app.messages.notice = "DAX Doza is configured. Create/paste a payout address and start mining when ready.";
  if (*written) *app.messages.notice += fmt::format(" The previous configuration was kept as {}.", **written);
  request_wallet_snapshot(app);
  save_payout_as_miner_address(app);
  start_embedded_node(app);
}

void apply_setup_reset(DesktopApp& app) {
  app.prefs.setup_complete = false;
  app.flags.prefs_dirty = true;
  app.messages.status = "Setup wizard reset.";
}

}  // namespace dax::desktop
