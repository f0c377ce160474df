// TCP and UDP sockets on the operating system, with errors as values.
//
// System errors read "<description> (os error N)"; their kind tells the I/O
// outcomes apart: a read or write time-out is WouldBlock (the way Linux
// reports SO_RCVTIMEO and SO_SNDTIMEO) or TimedOut, a receive on a socket shut
// down for reading is EndOfStream. Sends never raise SIGPIPE.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace dax::platform {

// The error value of a socket call's errno code, with its kind (a reset,
// aborted or broken connection is ConnectionLost). A failed exchange is not
// this process's own fault.
Error socket_error(int code);

struct Ipv4Addr {
  std::array<std::uint8_t, 4> octets{};
  [[nodiscard]] bool is_loopback() const { return octets[0] == 127; }
  [[nodiscard]] bool is_unspecified() const { return octets == std::array<std::uint8_t, 4>{}; }
  // Dotted decimal.
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const Ipv4Addr&, const Ipv4Addr&) = default;
};

// An IPv4 or IPv6 socket address.
class SocketAddress {
 public:
  SocketAddress();
  static SocketAddress v4(Ipv4Addr ip, std::uint16_t port);
  static SocketAddress v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port, std::uint32_t scope_id = 0);
  // From a system address; nothing for a family other than IPv4 and IPv6.
  static std::optional<SocketAddress> from_sockaddr(const sockaddr* addr, socklen_t len);

  [[nodiscard]] bool is_v4() const;
  // Requires is_v4().
  [[nodiscard]] Ipv4Addr v4_ip() const;
  [[nodiscard]] std::uint16_t port() const;
  // 127.0.0.0/8 or ::1.
  [[nodiscard]] bool is_loopback() const;
  // 0.0.0.0 or ::.
  [[nodiscard]] bool is_unspecified() const;
  // Same family and same address bytes; ports and IPv6 scopes not compared.
  [[nodiscard]] bool same_ip(const SocketAddress& other) const;
  // "198.51.100.4:17444", "[::1]:17444", "[fe80::1%2]:17444".
  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  [[nodiscard]] socklen_t raw_len() const { return len_; }
  [[nodiscard]] int family() const { return storage_.ss_family; }

 private:
  sockaddr_storage storage_{};
  socklen_t len_ = 0;
};

// A literal socket address: an IPv4 address in dotted decimal, ":" and the
// port, or an IPv6 address in square brackets (a "%" and a numeric zone
// allowed inside them), ":" and the port. No host name is resolved.
std::optional<SocketAddress> parse_socket_addr(std::string_view text);

// Whether `host` is an IP address itself: IPv4 in dotted decimal or IPv6 as
// text, with no brackets, zone or port.
bool is_ip_literal(std::string_view host);

// Host and port to socket addresses, in the resolver's order: a literal stands
// for itself, otherwise the host before the last colon goes to the system's
// resolver. Fails with "invalid socket address" when the text has no port,
// "invalid port value" for a port that is not a 16-bit number, or the
// resolver's own text.
Result<std::vector<SocketAddress>> resolve_socket_addrs(std::string_view host_port);

enum class Shutdown { Read, Write, Both };

// An owned socket descriptor, closed when the value is destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }
  void close();

  // A second handle on the same connection (both must be closed).
  [[nodiscard]] Result<Socket> try_clone() const;

  // Limits on one receive or send; zero means none.
  Status set_read_timeout(std::chrono::milliseconds limit) const;
  Status set_write_timeout(std::chrono::milliseconds limit) const;
  Status set_nonblocking(bool on) const;
  Status shutdown(Shutdown how) const;

  // One send call (MSG_NOSIGNAL); the number of bytes taken.
  Result<std::size_t> send(std::span<const std::uint8_t> bytes) const;
  // One receive call; 0 when the peer has closed its sending side.
  Result<std::size_t> recv(std::span<std::uint8_t> buffer) const;

  [[nodiscard]] Result<SocketAddress> local_addr() const;
  [[nodiscard]] Result<SocketAddress> peer_addr() const;

 private:
  int fd_ = -1;
};

// A TCP connection to `addr`, made within `limit`, returned in blocking mode.
// A connection that is not made in time fails with the timed-out error.
Result<Socket> connect_tcp(const SocketAddress& addr, std::chrono::milliseconds limit);

// Tries each address in order, each with the whole limit; the first connection
// made, or the last attempt's error ("no socket addresses" for none).
Result<Socket> connect_tcp_any(std::span<const SocketAddress> addrs, std::chrono::milliseconds limit);

struct Accepted {
  Socket socket;  // in blocking mode
  SocketAddress remote;
};

class TcpListener {
 public:
  // Listens on the first of the text's resolved addresses that can be bound.
  static Result<TcpListener> bind(std::string_view host_port);
  static Result<TcpListener> bind(const SocketAddress& addr);

  Status set_nonblocking(bool on) const { return socket_.set_nonblocking(on); }
  // On a non-blocking listener with nothing pending: a WouldBlock error.
  Result<Accepted> accept() const;
  // Waits at most `limit` until an accept would not block: a connection is
  // pending, or the listener was shut down (its accepts then fail). False
  // when the limit passed first.
  Result<bool> wait_pending(std::chrono::milliseconds limit) const;
  // The listening socket itself: a shutdown of it from another thread wakes
  // wait_pending at once.
  [[nodiscard]] const Socket& socket() const { return socket_; }
  [[nodiscard]] Result<SocketAddress> local_addr() const { return socket_.local_addr(); }

 private:
  explicit TcpListener(Socket socket) : socket_(std::move(socket)) {}
  Socket socket_;
};

// One received datagram: how much of it the buffer holds and who sent it.
struct Datagram {
  std::size_t size = 0;
  // The datagram was longer than the buffer; only its first `size` bytes are there.
  bool truncated = false;
  SocketAddress source;
};

// A UDP socket bound to one local address.
class UdpSocket {
 public:
  // Binds without address reuse, so a port another socket holds fails.
  static Result<UdpSocket> bind(const SocketAddress& addr);

  Status set_broadcast(bool on) const;
  // A receive that waits longer fails with WouldBlock; zero means no limit.
  Status set_read_timeout(std::chrono::milliseconds limit) const { return socket_.set_read_timeout(limit); }
  // One datagram into `buffer`.
  Result<Datagram> recv_from(std::span<std::uint8_t> buffer) const;
  // One datagram; the number of bytes sent.
  Result<std::size_t> send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) const;
  [[nodiscard]] Result<SocketAddress> local_addr() const { return socket_.local_addr(); }

 private:
  explicit UdpSocket(Socket socket) : socket_(std::move(socket)) {}
  Socket socket_;
};

// The local address of an IPv4 UDP socket bound to 0.0.0.0:0 and connected to
// `target`: only the route is chosen, nothing is sent. Fails for an IPv6
// target.
Result<SocketAddress> udp_local_addr_toward(const SocketAddress& target);

}  // namespace dax::platform
