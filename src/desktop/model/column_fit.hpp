// Widths for the columns of a table whose cells wrap only between words: a
// column is never narrower than its widest word, so no word is broken; room
// beyond that goes first to whole texts, then to every column alike.
#pragma once

#include <vector>

namespace dax::desktop {

struct ColumnNeed {
  float word = 0;   // the widest word of the column (an unbreakable text whole)
  float whole = 0;  // the widest text of the column on one line
};

struct ColumnFit {
  std::vector<float> widths;
  // Wider than the room: the table scrolls sideways.
  bool overflows = false;
};

// `room` is what the columns' contents may share, their padding taken off.
// When every whole text fits, each column is at least its whole text; else
// when every word fits, the room is shared out from the words towards the
// whole texts; else each column has its widest word.
ColumnFit fit_columns(const std::vector<ColumnNeed>& needs, float room);

}  // namespace dax::desktop
