#include <gtest/gtest.h>

#include <thread>

#include "core/channel.hpp"

namespace dax::desktop {
namespace {

TEST(Channel, TellsValueEmptyAndDisconnectedApart) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(rx.try_recv().empty());
  EXPECT_TRUE(tx.send(7));
  {
    Sender<int> second = tx;  // a copy keeps the channel connected
    tx = Sender<int>();
    auto got = rx.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got.value, 7);
    EXPECT_TRUE(rx.try_recv().empty());
    second.send(8);
  }
  // Queued values come before the disconnection.
  EXPECT_EQ(*rx.try_recv().value, 8);
  EXPECT_TRUE(rx.try_recv().disconnected());
}

TEST(Channel, SendAfterReceiverDroppedFails) {
  auto [tx, rx] = make_channel<std::string>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("lost"));
}

TEST(Channel, TimedReceiveWakesOnValueAndOnDisconnection) {
  auto [tx, rx] = make_channel<int>();
  std::thread worker([tx = std::move(tx)]() mutable {
    tx.send(1);
    tx = Sender<int>();
  });
  auto first = rx.recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first.value, 1);
  EXPECT_TRUE(rx.recv_for(std::chrono::seconds(10)).disconnected());
  worker.join();
  auto [tx2, rx2] = make_channel<int>();
  EXPECT_TRUE(rx2.recv_for(std::chrono::milliseconds(1)).empty());
}

}  // namespace
}  // namespace dax::desktop
