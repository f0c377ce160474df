// A GPU thread's job on a regtest genesis chain, with the receiving ends of
// its channels, and host-side references of the scan kernel's work.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "core/channel.hpp"
#include "crypto/sha256_core.hpp"
#include "mining/search_cycle.hpp"
#include "support/chain_fixture.hpp"

namespace dax::test {

struct GpuHarness {
  NodeConfig config = regtest_config();
  std::shared_ptr<desktop::CycleFlags> flags = std::make_shared<desktop::CycleFlags>();
  desktop::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  desktop::Receiver<Block> found;
  desktop::Receiver<desktop::MinerEvent> events;

  desktop::GpuMinerJob job(std::uint8_t gpu_percent = 100) {
    auto [found_tx, found_rx] = desktop::make_channel<Block>();
    auto [events_tx, events_rx] = desktop::make_channel<desktop::MinerEvent>();
    found = std::move(found_rx);
    events = std::move(events_rx);
    auto chain = new_chain_state(config);
    EXPECT_TRUE(chain.ok()) << chain.error().chain();
    desktop::GpuMinerJob out;
    out.found = std::move(found_tx);
    out.events = std::move(events_tx);
    out.inputs = desktop::CycleInputs{std::make_shared<const ChainState>(std::move(chain).value()),
                                      std::make_shared<const NodeConfig>(config), make_key(1).address};
    out.cycle = flags;
    out.stop = stop;
    out.height = 1;
    out.gpu_percent = gpu_percent;
    return out;
  }

  std::vector<desktop::MinerEvent> drain() {
    std::vector<desktop::MinerEvent> out;
    for (auto got = events.try_recv(); got.has_value(); got = events.try_recv()) out.push_back(std::move(*got.value));
    return out;
  }

  std::optional<Block> block() {
    auto got = found.try_recv();
    if (!got.has_value()) return std::nullopt;
    return std::move(*got.value);
  }
};

template <typename T>
std::vector<T> events_of(const std::vector<desktop::MinerEvent>& events) {
  std::vector<T> out;
  for (const auto& e : events) {
    if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
  }
  return out;
}

inline std::vector<std::string> notices(const std::vector<desktop::MinerEvent>& events) {
  std::vector<std::string> out;
  for (const auto& n : events_of<desktop::miner_event::GpuNotice>(events)) out.push_back(n.text);
  return out;
}

// The first SHA-256 state of a header whose first 64 bytes left `midstate`,
// with the 12 tail bytes and the nonce: the kernel's work for one item.
inline sha256_core::State first_sha_state(const std::uint32_t* midstate, const std::uint8_t* tail,
                                          std::uint32_t nonce) {
  std::array<std::uint8_t, 64> block{};
  for (std::size_t i = 0; i < 12; ++i) block[i] = tail[i];
  for (std::size_t i = 0; i < 4; ++i) block[12 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  block[16] = 0x80;
  block[62] = 0x02;  // 640 bits
  block[63] = 0x80;
  sha256_core::State state{};
  for (std::size_t i = 0; i < 8; ++i) state[i] = midstate[i];
  sha256_core::compress(sha256_core::Engine::Portable, state, block.data(), 1);
  return state;
}

// SHA-256 of a state's 32 digest bytes: what the host compares with the target.
inline Hash256 second_sha(const sha256_core::State& state) {
  const Hash256 first = sha256_core::state_digest(state);
  return sha256_core::digest(first, sha256_core::Engine::Portable);
}

// A state whose second hash meets (or misses) the target.
inline sha256_core::State state_meeting(const Target& target, bool meets) {
  for (std::uint32_t i = 0;; ++i) {
    const sha256_core::State state{i, 0x5eed, 0, 0, 0, 0, 0, 0};
    if (hash_meets_target(second_sha(state), target) == meets) return state;
  }
}

}  // namespace dax::test
