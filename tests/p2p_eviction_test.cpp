/*
 * Checks which member of a list is given up, by running choose_eviction over hand-made candidates
 * and comparing the index it returns, or no value when the protections cover them all. Times are
 * fixed offsets from kStart, so no result depends on the real clock. The number spared by each
 * protection comes from protected_per_kind, whose rounding and lower bound are checked at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "p2p/state/eviction.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;

const EvictionClock::time_point kStart{};

// A member opened `opened` after the start, with news at `news` when given.
EvictionCandidate member(std::chrono::seconds opened, std::optional<std::chrono::seconds> news = std::nullopt,
                         bool passed = true) {
  EvictionCandidate c{kStart + opened, passed, std::nullopt};
  if (news) c.news = kStart + *news;
  return c;
}

TEST(EvictionTest, EachProtectionKeepsItsShare) {
  struct Case {
    std::string name;
    std::vector<EvictionCandidate> members;  // in opening order
    std::size_t max;
    std::optional<std::size_t> evicted;
  };
  // With max 8 each protection spares two. In the third case 0 and 1 stay for age, 2 and 3 for
  // news at 90s and 80s. Of the rest, 5 never had news and counts from its opening at 5s, earlier
  // than 4 with news at 10s, so 5 goes.
  const std::vector<Case> cases = {
      {"a member whose version has not passed goes first, however old",
       {member(0s, std::nullopt, false), member(1s, 50s), member(2s)},
       3,
       0},
      {"the longest-lived quarter stays; the quietest of the rest goes",
       {member(0s), member(1s), member(2s), member(3s), member(4s), member(5s), member(6s), member(7s)},
       8,
       2},
      {"the quarter with the newest news stays",
       {member(0s), member(1s), member(2s, 90s), member(3s, 80s), member(4s, 10s), member(5s), member(6s, 70s),
        member(7s)},
       8,
       5},
      {"news long ago counts from when it came",
       {member(0s), member(1s), member(2s, 3s), member(3s, 90s), member(4s, 80s), member(5s, 60s)},
       8,
       2},
      {"a node of few slots keeps one of each kind", {member(0s), member(1s, 5s)}, 3, std::nullopt},
      {"a node of few slots keeps one of each kind, the rest can go", {member(0s), member(1s, 5s), member(2s)}, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_eviction(c.members, c.max), c.evicted);
  }
  // A quarter rounded down, but at least one: 7 gives 1 and 125 gives 31.
  EXPECT_EQ(protected_per_kind(0), 1u);
  EXPECT_EQ(protected_per_kind(7), 1u);
  EXPECT_EQ(protected_per_kind(8), 2u);
  EXPECT_EQ(protected_per_kind(125), 31u);
}

}  // namespace
}  // namespace dax::p2p
