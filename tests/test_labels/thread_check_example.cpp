// Tests as an unlabelled source might hold them, run with the check of
// tests/plain/thread_check.cpp: each that starts a thread, itself or through
// code it calls, fails, naming the line to add; the others pass.
#include <gtest/gtest.h>

#include <future>
#include <thread>

TEST(ThreadCheckExample, StartsNone) { EXPECT_FALSE(std::thread().joinable()); }

TEST(ThreadCheckExample, StartsOneOfItsOwn) {
  std::thread([] {}).join();
}

TEST(ThreadCheckExample, StartsNoneAfterOne) { SUCCEED(); }

// Started inside the standard library, as the library's own workers are.
TEST(ThreadCheckExample, StartsTwoThroughALibrary) {
  auto first = std::async(std::launch::async, [] { return 1; });
  auto second = std::async(std::launch::async, [] { return 2; });
  EXPECT_EQ(first.get() + second.get(), 3);
}

class ThreadCheckSuiteExample : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::thread([] {}).join();
  }
};

TEST_F(ThreadCheckSuiteExample, StartsNoneItself) { SUCCEED(); }
