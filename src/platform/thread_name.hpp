// The name a thread shows in a profiler, a debugger and /proc.
#pragma once

#include <string_view>

namespace dax::platform {

// The system keeps at most 15 bytes: a longer name is cut. A refusal is
// ignored, as a name only helps whoever looks.
void name_current_thread(std::string_view name);

}  // namespace dax::platform
