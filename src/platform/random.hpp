// The kernel's random source, for secrets that must not depend on any
// library's generator state.
#pragma once

#include <cstdint>
#include <span>

namespace dax::platform {

// Fills `out` from getrandom(2), or from /dev/urandom where that call is
// missing; false when neither gives every byte.
[[nodiscard]] bool fill_system_random(std::span<std::uint8_t> out);

}  // namespace dax::platform
