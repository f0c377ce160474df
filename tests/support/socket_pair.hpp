// A connected pair of TCP sockets on 127.0.0.1, on a port the system picks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "platform/net.hpp"

namespace dax::test {

struct SocketPair {
  platform::Socket client;
  platform::Socket server;
};

inline SocketPair connected_pair() {
  auto listener = platform::TcpListener::bind("127.0.0.1:0");
  EXPECT_TRUE(listener.ok()) << listener.error().message();
  auto addr = listener->local_addr();
  EXPECT_TRUE(addr.ok());
  auto client = platform::connect_tcp(addr.value(), std::chrono::milliseconds(2000));
  EXPECT_TRUE(client.ok()) << client.error().message();
  auto accepted = listener->accept();
  EXPECT_TRUE(accepted.ok()) << accepted.error().message();
  return {std::move(client).value(), std::move(accepted.value().socket)};
}

// Sends every byte or fails the test.
inline void send_all(const platform::Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = socket.send({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    bytes.remove_prefix(sent.value());
  }
}

}  // namespace dax::test
