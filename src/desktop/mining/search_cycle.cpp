#include "mining/search_cycle.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/thread_name.hpp"

namespace dax::desktop {

std::thread start_mining_thread(std::string_view name, std::function<void()> body) {
  try {
    return std::thread([name = std::string(name), body = std::move(body)] {
      platform::name_current_thread(name);
      body();
    });
  } catch (const std::system_error&) {
    std::fputs("failed to start a mining thread\n", stderr);
    std::abort();
  }
}

}  // namespace dax::desktop
