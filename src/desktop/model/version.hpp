// The running version of the desktop program: one text for the title bar,
// the header and the updater.
#pragma once

namespace dax::desktop {

inline constexpr const char* kAppName = "Daxium Zavo Doza";
inline constexpr const char* kAppVersion = "v1.2.0";

}  // namespace dax::desktop
