// An empty std::thread starts none: no label is needed.
#include <gtest/gtest.h>

#include <thread>

TEST(EmptyThread, IsNotJoinable) { EXPECT_FALSE(std::thread().joinable()); }
