// The first-run setup: a shipped network preset becomes this installation's
// node configuration, and the embedded node starts.
#pragma once

#include <string_view>

#include "core/desktop_app.hpp"

namespace dax::desktop {

struct SetupProfileInfo {
  std::string_view preset;          // "config/mainnet.toml"
  std::string_view output;          // "config/dax-core-mainnet.toml"
  std::string_view label;           // "Mainnet production"
  std::string_view discovery_text;  // the peer discovery sentence
};

const SetupProfileInfo& setup_profile_info(SetupProfile profile);

// "Start DAX Doza": load the preset, adjust it, write it, point config_path
// at it, mark setup complete and start the node; "Setup failed: {:#}" otherwise.
void apply_setup_start(DesktopApp& app);

// "Reset setup": the setup page returns; nothing else changes.
void apply_setup_reset(DesktopApp& app);

}  // namespace dax::desktop
