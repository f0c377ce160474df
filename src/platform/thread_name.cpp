/*
 * Names the calling thread through pthreads.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace dax::platform {

namespace {
// Linux allows 16 bytes including the terminating null.
constexpr std::size_t kMaxNameBytes = 15;
}  // namespace

void name_current_thread(std::string_view name) {
  // The copy also supplies the terminating null, which a string_view need not have.
  const std::string cut(name.substr(0, std::min(name.size(), kMaxNameBytes)));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace dax::platform
