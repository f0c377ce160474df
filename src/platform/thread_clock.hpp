// The processor time the calling thread has used, for a thread that paces
// itself by its own work rather than by the time that passed.
#pragma once

namespace dax::platform {

// Seconds of processor time (user and system) of the calling thread; 0 when
// the system cannot tell.
double current_thread_cpu_seconds();

}  // namespace dax::platform
