// The only window of a copy that does not start: why, and a Close button.
#pragma once

#include <string>

namespace dax::desktop {

// Opens its own small window (the window system already started), shows
// `message` until the window is closed and gives the exit status, 1: the
// program did not run. Without a window the message stays on standard error
// alone.
int run_refusal_window(const std::string& title, const std::string& message);

}  // namespace dax::desktop
