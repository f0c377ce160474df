// The processor time the calling thread, or the whole process, has used, for
// work that paces itself by what it costs rather than by the time that passed.
#pragma once

namespace dax::platform {

// Seconds of processor time (user and system); 0 when the system cannot tell.
double current_thread_cpu_seconds();
double process_cpu_seconds();

}  // namespace dax::platform
