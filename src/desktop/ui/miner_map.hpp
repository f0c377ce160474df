// The "Web map" view of the live chain dashboard, painted every frame.
#pragma once

#include <optional>
#include <string_view>

#include "core/desktop_app.hpp"

namespace dax::desktop {

// What the map paints: the snapshot's peers and blocks, this miner's marker.
struct MinerMapInput {
  const WalletSnapshot& snapshot;
  const Platform& platform;
  std::string_view payout_address;
  float zoom = 1.0F;
  std::optional<TimePoint> last_block_mined_at;
  TimePoint started_at;  // the animations run from it
};

void show_global_miner_map(const MinerMapInput& in);

}  // namespace dax::desktop
