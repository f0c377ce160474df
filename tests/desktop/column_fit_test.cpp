// Table columns share the room so that no word is broken: whole texts
// first, then words, else the table is wider than the room.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "model/column_fit.hpp"

namespace dax::desktop {
namespace {

float sum(const std::vector<float>& widths) { return std::accumulate(widths.begin(), widths.end(), 0.0F); }

TEST(ColumnFit, WholeTextsThenWordsThenOverflow) {
  // A short unbreakable column ("#143"), a column of prose, a hash.
  const std::vector<ColumnNeed> needs = {{30.0F, 30.0F}, {60.0F, 200.0F}, {90.0F, 90.0F}};
  struct Case {
    const char* what;
    float room;
    bool overflows;
  };
  const Case cases[] = {
      {"every whole text fits, with room to spare", 640.0F, false},
      {"every whole text fits exactly", 320.0F, false},
      {"only the words fit", 250.0F, false},
      {"only the words fit exactly", 180.0F, false},
      {"not even the words fit", 120.0F, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ColumnFit fit = fit_columns(needs, c.room);
    ASSERT_EQ(fit.widths.size(), needs.size());
    EXPECT_EQ(fit.overflows, c.overflows);
    for (std::size_t i = 0; i < needs.size(); ++i) {
      // No column is ever narrower than its widest word.
      EXPECT_GE(fit.widths[i], needs[i].word - 0.01F) << i;
      // While the whole texts fit, nothing wraps.
      if (c.room >= 320.0F) {
        EXPECT_GE(fit.widths[i], needs[i].whole - 0.01F) << i;
      }
    }
    if (c.overflows) {
      EXPECT_NEAR(sum(fit.widths), 180.0F, 0.01F);
    } else {
      EXPECT_NEAR(sum(fit.widths), c.room, 0.01F);
    }
  }
  // Between the words and the whole texts, only the column that wraps grows.
  const ColumnFit between = fit_columns(needs, 250.0F);
  EXPECT_NEAR(between.widths[0], 30.0F, 0.01F);
  EXPECT_NEAR(between.widths[1], 130.0F, 0.01F);
  EXPECT_NEAR(between.widths[2], 90.0F, 0.01F);
}

}  // namespace
}  // namespace dax::desktop
