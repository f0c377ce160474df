// The running process on Linux: its executable, the processors it may use,
// and programs it starts without waiting for them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace dax::platform {

// The path of the running executable, if the system tells it.
std::optional<std::string> executable_path();

// The current directory, if it can be determined.
std::optional<std::string> current_directory();

// Logical processors in this process's CPU affinity mask (at least 1).
unsigned usable_processor_count();

// Starts `argv[0]` (an absolute path, no shell, no PATH search) with the
// arguments; the child is reaped by a detached thread, nobody waits for it.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace dax::platform
