// The status strip under the header: the mining picture, the status with
// the spinner of a snapshot on its way, then the notice and the alert, on
// the row when they fit, else wrapped below it.
#pragma once

#include <optional>
#include <string_view>

#include "core/desktop_app.hpp"
#include "model/texture.hpp"

namespace dax::desktop {

inline constexpr float kStatusPictureSize = 40.0F;

// What the status strip reads: the picture's phase and images, the texts.
struct StatusStripInput {
  const AppImages& images;
  const MiningState& mining;
  const Messages& messages;
  const Platform& platform;
  std::string_view payout_address;  // without one an idle miner shows no picture
  TimePoint started_at;             // an animation without a phase change runs from it
  bool snapshot_wanted = false;     // the spinner after the status
};

void show_mining_animation(const StatusStripInput& in);

// The strip's picture: the phase's animation frame, the still picture, or
// nothing.
std::optional<TextureHandle> status_picture(const StatusStripInput& in, bool dark);

// The status row's height in the current fonts and style.
float status_row_height();
// The strip's content height at `content_width`: one row, and below it the
// notice and alert lines that do not fit on the row, wrapped.
float status_strip_height(const StatusStripInput& in, float content_width);

}  // namespace dax::desktop
