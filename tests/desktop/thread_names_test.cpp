// Every thread the programs start carries the name it was given, cut to
// what the system keeps, so a profile tells the node's threads and the
// desktop's jobs apart.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/linux_platform.hpp"
#include "mining/search_cycle.hpp"
#include "p2p/state/node_shared.hpp"

namespace dax::desktop {
namespace {

std::string current_thread_name() {
  std::array<char, 64> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return "?";
  return name.data();
}

struct NameCase {
  const char* given;
  const char* shown;
};

constexpr NameCase kNames[] = {
    {"dax-send", "dax-send"},
    {"dax-cpu-worker", "dax-cpu-worker"},
    {"dax-fifteen-chr", "dax-fifteen-chr"},
    {"dax-a-much-longer-name", "dax-a-much-long"},
};

TEST(ThreadNames, EverySpawnerNamesItsThread) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.given);
    std::promise<std::string> joined;
    {
      JoinedThreads threads;
      threads.spawn(c.given, [&] { joined.set_value(current_thread_name()); });
    }
    EXPECT_EQ(joined.get_future().get(), c.shown);

    std::promise<std::string> mining;
    std::thread thread = start_mining_thread(c.given, [&] { mining.set_value(current_thread_name()); });
    thread.join();
    EXPECT_EQ(mining.get_future().get(), c.shown);

    auto shared = std::make_shared<p2p::NodeShared>();
    std::promise<std::string> node;
    ASSERT_TRUE(shared->spawn(c.given, [&] { node.set_value(current_thread_name()); }));
    EXPECT_TRUE(shared->wait_for_threads(std::chrono::seconds(10)));
    EXPECT_EQ(node.get_future().get(), c.shown);
  }
}

}  // namespace
}  // namespace dax::desktop
