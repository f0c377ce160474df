// A test that starts a thread of its own but does not say so.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Worker, CountsOnItsOwnThread) {
  std::atomic<int> count{0};
  std::thread worker([&count] { count.fetch_add(1); });
  worker.join();
  EXPECT_EQ(count.load(), 1);
}
