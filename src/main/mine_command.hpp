// "mine": mines a number of blocks on the local chain, one after another on
// this thread, paying one payout address, and hands each found block to the
// peers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "chain/pow_search.hpp"
#include "commands.hpp"
#include "util/clock.hpp"

namespace dax {

// Unsuccessful tries between two duty-cycle pauses.
inline constexpr std::uint64_t kTriesPerPause = 10'000;

using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// What the mining loop takes from the outside world, so tests can supply it.
struct MineEnvironment {
  const Clock& clock;
  SleepFunction sleep;
  // Nonces tried per candidate before the extra value moves on; only tests
  // make it smaller than every 32-bit nonce.
  std::uint64_t nonce_space = kNonceSpace;
};

// The command with the count already parsed; cmd_mine supplies the system
// clock and a real sleep.
Status run_mine(const CommandContext& ctx, std::uint32_t blocks, const std::optional<std::string>& payout_text,
                const MineEnvironment& env);

// Arguments: the blocks count (read by the dispatcher) and an optional payout address.
Status cmd_mine(const CommandContext& ctx);

}  // namespace dax
