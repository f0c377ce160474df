#include "mining/search_cycle.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace dax::desktop {

std::thread start_mining_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    std::fputs("failed to start a mining thread\n", stderr);
    std::abort();
  }
}

}  // namespace dax::desktop
