/*
 * Exercises the socket layer over the machine's own loopback interface: address text is parsed or
 * resolved, the addresses are bound and connected, and the resulting sockets are read, written and
 * closed. Listeners bind port 0 and the tests take the port the kernel chose from local_addr, so
 * runs do not fight over a fixed one. Failures are compared by kind or by exact text, Linux errno
 * wording included. One helper steps outside that layer and asks the kernel itself over netlink
 * how a listener was set up.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "p2p/wire/framing.hpp"
#include "p2p/peers/node_identity.hpp"
#include "platform/net.hpp"
#include "support/socket_pair.hpp"
#include "support/temp_dir.hpp"

namespace dax::platform {
namespace {

using namespace std::chrono_literals;

TEST(NetTest, LiteralSocketAddresses) {
  // Left is the input, right the printed form. Only the last pair differs: the eight written
  // groups of "[0:0:0:0:0:0:0:1]:5" come back as "[::1]:5", so two spellings of one address print
  // alike.
  const std::pair<std::string, std::string> good[] = {
      {"127.0.0.1:80", "127.0.0.1:80"},     {"0.0.0.0:0", "0.0.0.0:0"},
      {"[::1]:17444", "[::1]:17444"},       {"[::]:1", "[::]:1"},
      {"[fe80::1%2]:80", "[fe80::1%2]:80"}, {"[0:0:0:0:0:0:0:1]:5", "[::1]:5"},
  };
  for (const auto& [text, shown] : good) {
    auto addr = parse_socket_addr(text);
    ASSERT_TRUE(addr.has_value()) << text;
    EXPECT_EQ(addr->to_string(), shown);
  }
  // Only literals pass: a host name, three octets, a leading zero, a port over 65535, a missing
  // port, bare IPv6, a signed port, outer blanks, a scope that is not a number and bracketed IPv4
  // are all refused.
  for (const char* bad : {"localhost:80", "1.2.3:80", "01.2.3.4:80", "1.2.3.4:65536", "1.2.3.4", "::1:80", "[::1]",
                          "1.2.3.4:+1", " 1.2.3.4:80", "1.2.3.4:80 ", "[::1%x]:80", "[1.2.3.4]:80", ""})
    EXPECT_FALSE(parse_socket_addr(bad).has_value()) << bad;

  EXPECT_TRUE(parse_socket_addr("127.9.9.9:1")->is_loopback());
  // The IPv4-mapped form is an IPv6 address and does not count as loopback, although it carries
  // 127.0.0.1.
  EXPECT_FALSE(parse_socket_addr("[::ffff:127.0.0.1]:1")->is_loopback());
  EXPECT_TRUE(parse_socket_addr("[::]:1")->is_unspecified());
  EXPECT_TRUE(parse_socket_addr("1.2.3.4:1")->same_ip(*parse_socket_addr("1.2.3.4:2")));
}

TEST(NetTest, ResolvingHostAndPort) {
  auto literal = resolve_socket_addrs("198.51.100.4:17444");
  ASSERT_TRUE(literal.ok());
  ASSERT_EQ(literal->size(), 1u);
  EXPECT_EQ(literal->front().to_string(), "198.51.100.4:17444");
  // The two failures stay distinct: text without a port is a bad address, while 70000 has the
  // right shape but does not fit in 16 bits.
  EXPECT_EQ(resolve_socket_addrs("no-port-here").error().message(), "invalid socket address");
  EXPECT_EQ(resolve_socket_addrs("localhost:70000").error().message(), "invalid port value");
  auto local = resolve_socket_addrs("localhost:5");
  ASSERT_TRUE(local.ok()) << local.error().message();
  ASSERT_FALSE(local->empty());
  for (const auto& a : local.value()) {
    EXPECT_TRUE(a.is_loopback()) << a.to_string();
    EXPECT_EQ(a.port(), 5);
  }
}

TEST(NetTest, ListenerAcceptAndTimeLimits) {
  auto listener = TcpListener::bind("127.0.0.1:0");
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  // Without this, the accept on an empty queue would block the test instead of reporting
  // WouldBlock.
  ASSERT_TRUE(listener->set_nonblocking(true).ok());
  auto none = listener->accept();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), ErrorKind::WouldBlock);

  auto client = connect_tcp(listener->local_addr().value(), 2s);
  ASSERT_TRUE(client.ok()) << client.error().message();
  Result<Accepted> accepted = listener->accept();
  // A nonblocking accept may run before the finished connection is queued, so it is retried for
  // about one second (200 times 5 ms).
  for (int i = 0; i < 200 && !accepted.ok(); ++i) {
    std::this_thread::sleep_for(5ms);
    accepted = listener->accept();
  }
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  // Handed to the session in blocking mode, whatever the listener's mode.
  EXPECT_EQ(::fcntl(accepted->socket.fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(accepted->remote.to_string(), client->local_addr()->to_string());

  // The socket is blocking, yet Linux reports an expired receive timeout as EAGAIN, so a time
  // limit and an empty nonblocking socket give the same error kind.
  ASSERT_TRUE(accepted->socket.set_read_timeout(30ms).ok());
  std::uint8_t byte = 0;
  auto timed_out = accepted->socket.recv({&byte, 1});
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().kind(), ErrorKind::WouldBlock);
  EXPECT_EQ(timed_out.error().message(), "Resource temporarily unavailable (os error 11)");
}

// The accept backlog the kernel keeps for the TCP socket listening on
// 127.0.0.1:`port`, as its socket diagnostics tell; none when they cannot be
// asked.
std::optional<std::uint32_t> listen_backlog(std::uint16_t port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // A dump answers with every matching socket, one message each, and ends with NLMSG_DONE.
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << 10;  // listening sockets only
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<std::uint32_t> found;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
    // Netlink messages stand at 4-byte boundaries.
    auto aligned = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    char buffer[16384];
    // The dump may span several datagrams, so reading goes on until an end or error message
    // arrives or recv gives nothing more.
    for (bool done = false; !done;) {
      const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
      if (received <= 0) break;
      const auto n = static_cast<std::size_t>(received);
      for (std::size_t at = 0; at + sizeof(nlmsghdr) <= n;) {
        // The header is copied out because a char buffer promises no alignment for a cast.
        nlmsghdr header{};
        std::memcpy(&header, buffer + at, sizeof header);
        // A length below the header size could keep the walk from advancing, and one past the
        // received bytes would read beyond them.
        if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > n) break;
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        inet_diag_msg entry{};
        if (header.nlmsg_len >= aligned(sizeof header) + sizeof entry) {
          std::memcpy(&entry, buffer + at + aligned(sizeof header), sizeof entry);
          // For a listening socket the kernel puts the backlog limit in idiag_wqueue. The port
          // arrives in network byte order.
          if (ntohs(entry.id.idiag_sport) == port) found = entry.idiag_wqueue;
        }
        // A message of 70 bytes, for example, moves the position on by 72.
        at += aligned(header.nlmsg_len);
      }
    }
  }
  ::close(fd);
  return found;
}

TEST(NetTest, ListenersKeepTheSystemsLongestAcceptBacklog) {
  auto listener = TcpListener::bind("127.0.0.1:0");
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  const std::optional<std::uint32_t> backlog = listen_backlog(listener->local_addr().value().port());
  if (!backlog) GTEST_SKIP() << "no socket diagnostics here";
  // The kernel cuts a larger listen backlog down to this value. The text ends in a newline, which
  // is trimmed before comparing.
  const std::string most = test::slurp("/proc/sys/net/core/somaxconn");
  EXPECT_EQ(std::to_string(*backlog), most.substr(0, most.find('\n')));
}

TEST(NetTest, SecondHandleReadsWhatTheFirstCannotSee) {
  auto pair = test::connected_pair();
  auto reading = pair.server.try_clone();
  ASSERT_TRUE(reading.ok());
  test::send_all(pair.client, "abc");
  std::uint8_t buf[8];
  auto n = reading->recv(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n.value()), "abc");
  // The first handle still writes on the same connection.
  test::send_all(pair.server, "z");
  EXPECT_EQ(pair.client.recv(buf).value(), 1u);
}

TEST(NetTest, ConnectFailuresAndFallThroughAddresses) {
  SocketAddress closed;
  {
    // The listener closes with this scope, which leaves a port where nobody listens: connecting
    // there is refused at once rather than timing out.
    auto listener = TcpListener::bind("127.0.0.1:0");
    closed = listener->local_addr().value();
  }
  auto refused = connect_tcp(closed, 1s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Connection refused (os error 111)");

  auto listener = TcpListener::bind("127.0.0.1:0");
  // The refusing address stands first, so success shows that a failed attempt moves on to the next
  // one.
  std::vector<SocketAddress> addrs = {closed, listener->local_addr().value()};
  EXPECT_TRUE(connect_tcp_any(addrs, 1s).ok());
  std::vector<SocketAddress> only_closed = {closed};
  EXPECT_EQ(connect_tcp_any(only_closed, 1s).error().message(), "Connection refused (os error 111)");
}

TEST(NetTest, SendingToAClosedPeerIsABenignErrorNotASignal) {
  auto pair = test::connected_pair();
  pair.server.close();
  Status last;
  std::string chunk(65536, 'x');
  p2p::LineWriter writer(pair.client);
  // Early writes can succeed because they only fill kernel buffers before the peer's reset
  // arrives, hence up to 100 chunks of 64 KiB. A SIGPIPE would kill the test process instead of
  // giving an error.
  for (int i = 0; i < 100 && last.ok(); ++i) last = p2p::send_wire_message(writer, p2p::wire::Reject{chunk});
  ASSERT_FALSE(last.ok());
  EXPECT_TRUE(p2p::is_benign_disconnect(last.error())) << last.error().message();
}

TEST(NetTest, UdpProbeSendsNothingAndRefusesLoopback) {
  auto loopback = parse_socket_addr("127.0.0.1:9").value();
  auto local = udp_local_addr_toward(loopback);
  ASSERT_TRUE(local.ok()) << local.error().message();
  EXPECT_TRUE(local->is_loopback());
  EXPECT_NE(local->port(), 0);
  // The socket call above does report the loopback address; this layer turns it into no answer.
  EXPECT_FALSE(p2p::probe_local_ip(loopback).has_value());
  EXPECT_FALSE(p2p::probe_local_ip(parse_socket_addr("[::1]:9").value()).has_value());
}

}  // namespace
}  // namespace dax::platform
