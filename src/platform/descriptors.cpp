/*
 * Sets the close-on-exec flag on a descriptor, and lifts the soft limit on open descriptors up to
 * the hard limit.
 */
#include "platform/descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>

namespace dax::platform {

void set_close_on_exec(int descriptor) { (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC); }

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace dax::platform
