/*
 * Sums both widths over all columns, then takes the first of three cases that fits, from roomiest
 * to tightest. Rounding aside, the first two use up the room exactly.
 */
#include "model/column_fit.hpp"

#include <algorithm>
#include <cstddef>

namespace dax::desktop {

ColumnFit fit_columns(const std::vector<ColumnNeed>& needs, float room) {
  ColumnFit fit;
  float words = 0;
  float wholes = 0;
  for (const ColumnNeed& need : needs) {
    words += need.word;
    wholes += std::max(need.whole, need.word);
  }
  fit.widths.reserve(needs.size());
  if (wholes <= room) {
    // Spread the rest by the columns' whole widths, so wide columns grow most.
    const float spare = room - wholes;
    for (const ColumnNeed& need : needs) {
      const float whole = std::max(need.whole, need.word);
      // Columns that are all empty would divide by zero here, so they share equally.
      const float share = wholes > 0 ? whole / wholes : 1.0F / static_cast<float>(needs.size());
      fit.widths.push_back(whole + spare * share);
    }
    return fit;
  }
  if (words <= room) {
    const float spare = room - words;
    const float wanted = wholes - words;
    for (const ColumnNeed& need : needs) {
      // Words 10 and 20, wholes 30 and 20, room 40: spare 10, wanted 20, so both columns get 20.
      const float gap = std::max(need.whole, need.word) - need.word;
      fit.widths.push_back(need.word + (wanted > 0 ? spare * gap / wanted : 0.0F));
    }
    return fit;
  }
  for (const ColumnNeed& need : needs) fit.widths.push_back(need.word);
  fit.overflows = true;
  return fit;
}

}  // namespace dax::desktop
