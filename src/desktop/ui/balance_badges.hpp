// The balance pair of the summary grid: the DAX and MUR amounts with their
// icons, side by side or, in a narrow cell, one under the other.
#pragma once

#include <string_view>

#include "core/desktop_app.hpp"

namespace dax::desktop {

void show_balance_badges(const AppImages& images, const WalletSnapshot& snapshot, std::string_view dax_amount);
// The width the badges need at full size one under the other: the wider of the two.
float balance_badges_width(const AppImages& images, const WalletSnapshot& snapshot, std::string_view dax_amount);

}  // namespace dax::desktop
