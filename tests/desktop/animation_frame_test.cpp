/*
 * Checks which GIF frame is due after a given elapsed time, and how a frame's delay fraction
 * becomes milliseconds. The frame lookup is tried on a regular animation, across cycle ends, and
 * on animations whose frames, delays and total don't agree. The delay conversion is tried around
 * its limits and with a zero denominator.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "model/texture.hpp"

namespace dax::desktop {
namespace {

// The total is passed in rather than summed from the delays, so a test can make the two disagree.
GifAnimation animation(std::size_t frames, std::vector<std::uint64_t> delays, std::uint64_t total) {
  GifAnimation out;
  for (std::size_t i = 0; i < frames; ++i) out.frames.push_back(TextureHandle{i + 1, 4, 4});
  out.delays_ms = std::move(delays);
  out.total_ms = total;
  return out;
}

TEST(AnimationFrame, WalksTheDelaysWithinOneCycle) {
  // Frame 0 covers 0 to 99 ms, frame 1 covers 100 to 199 and frame 2 covers 200 to 499. At 500 the
  // cycle restarts, so 1150 counts as 150 and gives frame 1.
  const GifAnimation three = animation(3, {100, 100, 300}, 500);
  struct Case {
    std::uint64_t elapsed;
    std::size_t frame;
  };
  const Case cases[] = {
      {0, 0},    {50, 0},
      {99, 0},   {100, 1},
      {150, 1},  {199, 1},
      {200, 2},  {250, 2},
      {450, 2},  {499, 2},
      {500, 0},  {520, 0},
      {1150, 1}, {std::numeric_limits<std::uint64_t>::max(), 1},  // (2^64 - 1) mod 500 = 115
  };
  for (const Case& c : cases) {
    EXPECT_EQ(animation_frame_index(three, c.elapsed), std::optional<std::size_t>(c.frame)) << c.elapsed;
  }
}

TEST(AnimationFrame, DegenerateAnimations) {
  struct Case {
    const char* name;
    GifAnimation animation;
    std::uint64_t elapsed;
    std::optional<std::size_t> frame;
  };
  // With delays 10 and 10 but a total of 100, 55 lies past both delays and the last frame holds.
  // With three delays for two frames, 25 falls into the third delay, which has no frame.
  const Case cases[] = {
      {"one frame", animation(1, {300}, 300), 250, 0},
      {"total zero", animation(3, {0, 0, 0}, 0), 777, 0},
      {"no delays", animation(3, {}, 500), 10, 2},
      {"walk ends without a frame", animation(2, {10, 10}, 100), 55, 1},
      {"more delays than frames", animation(2, {10, 10, 10}, 30), 25, std::nullopt},
      {"no frames", animation(0, {10}, 10), 5, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(animation_frame_index(c.animation, c.elapsed), c.frame) << c.name;
  }
}

TEST(GifFrameDelay, RoundsUpAndHoldsWithinLimits) {
  struct Case {
    std::uint32_t numerator;
    std::uint32_t denominator;
    std::uint64_t delay;
  };
  // Fractions round up, so 101/2 = 50.5 gives 51. The result is then held between 20 and 1000, and
  // a zero denominator gives 100 whatever the numerator.
  const Case cases[] = {
      {0, 1, 20},
      {19, 1, 20},
      {20, 1, 20},
      {70, 1, 70},
      {101, 2, 51},
      {1000, 1, 1000},
      {1001, 1, 1000},
      {5000, 1, 1000},
      {0, 0, 100},
      {9999, 0, 100},
      {std::numeric_limits<std::uint32_t>::max(), 1, 1000},
      {std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(), 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gif_frame_delay_ms(c.numerator, c.denominator), c.delay) << c.numerator << "/" << c.denominator;
  }
}

}  // namespace
}  // namespace dax::desktop
