// ctest-labels: threads
#include <gtest/gtest.h>

#include <atomic>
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

// What the wake-up saw: the thread it ran on and whether the value was
// already there to take.
std::atomic<int> g_wakes{0};
std::atomic<int> g_wakes_with_value{0};
std::thread::id g_wake_thread;
Receiver<int>* g_watched = nullptr;

void note_wake() {
  ++g_wakes;
  g_wake_thread = std::this_thread::get_id();
  if (g_watched != nullptr && g_watched->try_recv().has_value()) ++g_wakes_with_value;
}

TEST(Channel, WakeUpFollowsEachDeliveredValueOnTheSendingThread) {
  auto [tx, rx] = make_channel<int>();
  g_watched = &rx;
  set_channel_wake(note_wake);
  std::thread::id worker_id;
  std::thread worker([&worker_id, tx = std::move(tx)] {
    worker_id = std::this_thread::get_id();
    tx.send(1);
    tx.send(2);
  });
  worker.join();
  EXPECT_EQ(g_wakes.load(), 2);
  EXPECT_EQ(g_wakes_with_value.load(), 2) << "woken before the value could be taken";
  EXPECT_EQ(g_wake_thread, worker_id);

  // A value nobody can take wakes nobody; without the hook nothing is called.
  auto [tx2, rx2] = make_channel<int>();
  g_watched = nullptr;
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(3));
  set_channel_wake(nullptr);
  auto [tx3, rx3] = make_channel<int>();
  EXPECT_TRUE(tx3.send(4));
  EXPECT_EQ(g_wakes.load(), 2);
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
