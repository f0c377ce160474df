/*
 * Turns text into IPv4 and IPv6 addresses and wraps the kernel's TCP and UDP sockets, giving
 * failures as values built by socket_error. An address is a sockaddr_storage with its matching
 * length, filled through SocketAddress::v4 and v6 and handed as it stands to connect, bind and
 * sendto. A Socket owns one descriptor and closes it when destroyed, so an early return during a
 * setup gives it back. Text is tried as a literal before the resolver is asked, and the addresses
 * found are tried in order until one connects or binds. TCP connections are handed out blocking,
 * so the read and write timeouts bound their calls.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "util/os_error.hpp"

namespace dax::platform {
namespace {

// Reads errno, so it must run before any other call that may change it; in a return statement the
// error is built before the local Socket is closed. An errno of 0 becomes EIO, so that a failure
// is not described as success.
Error last_socket_error() { return socket_error(errno != 0 ? errno : EIO); }

// Port digits after the last colon: 1 to 5 ASCII digits up to 65535.
std::optional<std::uint16_t> parse_port(std::string_view digits) {
  // Five digits at most keep the value within 99999, so the sum below cannot overflow before it is
  // compared with 65535. Leading zeros pass ("00080" is 80), and so does port 0.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<Ipv4Addr> parse_ipv4(std::string_view text) {
  // inet_pton takes strict dotted decimal (four parts, no leading zeros).
  if (text.empty() || text.size() > 15) return std::nullopt;
  // inet_pton wants a terminated string, which a view into longer text is not.
  std::string s(text);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  Ipv4Addr ip;
  // s_addr is in network order, so its bytes in memory are already the octets from left to right
  // and need no swap.
  std::memcpy(ip.octets.data(), &a.s_addr, 4);
  return ip;
}

// Takes the text between the brackets, such as "fe80::1%2": the part before the percent sign is
// the address, the part after it the numeric scope. A zone given as an interface name is refused
// here; without a zone the scope is 0.
std::optional<SocketAddress> parse_ipv6_bracketed(std::string_view inside, std::uint16_t port) {
  std::uint32_t scope = 0;
  std::size_t percent = inside.find('%');
  std::string_view ip_text = inside.substr(0, percent);
  if (percent != std::string_view::npos) {
    std::string_view zone = inside.substr(percent + 1);
    if (zone.empty() || zone.size() > 10) return std::nullopt;
    // Ten digits reach at most 9999999999, which fits 64 bits but not 32, so the sum is exact and
    // the range check after the loop sees the real value.
    std::uint64_t v = 0;
    for (char c : zone) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return std::nullopt;
    scope = static_cast<std::uint32_t>(v);
  }
  if (ip_text.empty() || ip_text.size() > 45) return std::nullopt;
  std::string s(ip_text);
  in6_addr a{};
  if (::inet_pton(AF_INET6, s.c_str(), &a) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &a, 16);
  return SocketAddress::v6(bytes, port, scope);
}

// Splits the limit into seconds and microseconds: 1500 ms gives 1 s and 500000 us. A limit of zero
// or less leaves both at 0, which the kernel takes as no time limit. When a limit runs out on a
// blocking socket, the call fails with EAGAIN, which socket_error reports as WouldBlock and not as
// TimedOut.
Status set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  if (limit.count() > 0) {
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  }
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return last_socket_error();
  return success();
}

// Messages are written whole, each in one send: holding a short one back
// until the previous one is acknowledged only adds a round trip. Without the
// option the connection still works, so a refusal is not an error.
void send_without_delay(int fd) {
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// `type` may carry flags such as SOCK_NONBLOCK beside the socket type. Close-on-exec is set in the
// same call, so no other thread can start a program between the two steps and pass the descriptor
// on.
Result<Socket> new_socket(int family, int type) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_socket_error();
  return Socket(fd);
}

}  // namespace

// Sorts the codes that callers may want to tell apart into kinds; a code not listed, such as
// ECONNREFUSED, stays Io and is told apart by its text alone.
Error socket_error(int code) {
  ErrorKind kind = ErrorKind::Io;
  if (code == EAGAIN || code == EWOULDBLOCK) kind = ErrorKind::WouldBlock;
  else if (code == ETIMEDOUT) kind = ErrorKind::TimedOut;
  else if (code == ESHUTDOWN) kind = ErrorKind::EndOfStream;
  else if (code == ECONNRESET || code == ECONNABORTED || code == EPIPE) kind = ErrorKind::ConnectionLost;
  else if (code == ENOENT) kind = ErrorKind::NotFound;
  return Error(os_error_text(code), kind);
}

std::string Ipv4Addr::to_string() const {
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

// ---------------------------------------------------------------------------
// Socket addresses

SocketAddress::SocketAddress() {
  // The family and the length must agree from the start, since the accessors choose their layout
  // by the family and the kernel is given the length.
  storage_.ss_family = AF_INET;
  len_ = sizeof(sockaddr_in);
}

// The whole storage is cleared first, so the padding of sockaddr_in is zero. The port is swapped
// to network order, while the octets already stand in that order and are copied as they are.
SocketAddress SocketAddress::v4(Ipv4Addr ip, std::uint16_t port) {
  SocketAddress out;
  std::memset(&out.storage_, 0, sizeof out.storage_);
  auto* sin = reinterpret_cast<sockaddr_in*>(&out.storage_);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(port);
  std::memcpy(&sin->sin_addr.s_addr, ip.octets.data(), 4);
  out.len_ = sizeof(sockaddr_in);
  return out;
}

// The flow information stays zero from the memset. The scope id is kept in host order, unlike the
// port.
SocketAddress SocketAddress::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port, std::uint32_t scope_id) {
  SocketAddress out;
  std::memset(&out.storage_, 0, sizeof out.storage_);
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.storage_);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  std::memcpy(&sin6->sin6_addr, ip.data(), 16);
  sin6->sin6_scope_id = scope_id;
  out.len_ = sizeof(sockaddr_in6);
  return out;
}

// Gives nothing for a null pointer, another family, or a length too short for the family claimed.
// The bytes are copied into a local structure instead of being read through a cast pointer, and
// the result is rebuilt by v4 or v6, so IPv6 flow information is dropped.
std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return std::nullopt;
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin{};
    std::memcpy(&sin, addr, sizeof sin);
    Ipv4Addr ip;
    std::memcpy(ip.octets.data(), &sin.sin_addr.s_addr, 4);
    return v4(ip, ntohs(sin.sin_port));
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 sin6{};
    std::memcpy(&sin6, addr, sizeof sin6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &sin6.sin6_addr, 16);
    return v6(bytes, ntohs(sin6.sin6_port), sin6.sin6_scope_id);
  }
  return std::nullopt;
}

bool SocketAddress::is_v4() const { return storage_.ss_family == AF_INET; }

// Valid for an IPv4 address only, and does not check: in an IPv6 address the bytes at this place
// are the flow information. Callers test is_v4 first.
Ipv4Addr SocketAddress::v4_ip() const {
  sockaddr_in sin{};
  std::memcpy(&sin, &storage_, sizeof sin);
  Ipv4Addr ip;
  std::memcpy(ip.octets.data(), &sin.sin_addr.s_addr, 4);
  return ip;
}

std::uint16_t SocketAddress::port() const {
  if (is_v4()) {
    sockaddr_in sin{};
    std::memcpy(&sin, &storage_, sizeof sin);
    return ntohs(sin.sin_port);
  }
  sockaddr_in6 sin6{};
  std::memcpy(&sin6, &storage_, sizeof sin6);
  return ntohs(sin6.sin6_port);
}

namespace {
// The counterpart of v4_ip for IPv6, with the same duty on the caller to have checked the family.
std::array<std::uint8_t, 16> v6_bytes(const sockaddr_storage& storage) {
  sockaddr_in6 sin6{};
  std::memcpy(&sin6, &storage, sizeof sin6);
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &sin6.sin6_addr, 16);
  return bytes;
}
}  // namespace

// For IPv6 this is exactly ::1, fifteen zero bytes and a one.
bool SocketAddress::is_loopback() const {
  if (is_v4()) return v4_ip().is_loopback();
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  return v6_bytes(storage_) == loopback;
}

bool SocketAddress::is_unspecified() const {
  if (is_v4()) return v4_ip().is_unspecified();
  return v6_bytes(storage_) == std::array<std::uint8_t, 16>{};
}

bool SocketAddress::same_ip(const SocketAddress& other) const {
  if (family() != other.family()) return false;
  if (is_v4()) return v4_ip() == other.v4_ip();
  return v6_bytes(storage_) == v6_bytes(other.storage_);
}

std::string SocketAddress::to_string() const {
  if (is_v4()) return fmt::format("{}:{}", v4_ip().to_string(), port());
  sockaddr_in6 sin6{};
  std::memcpy(&sin6, &storage_, sizeof sin6);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &sin6.sin6_addr, text, sizeof text);
  if (sin6.sin6_scope_id != 0) return fmt::format("[{}%{}]:{}", text, sin6.sin6_scope_id, port());
  return fmt::format("[{}]:{}", text, port());
}

// Reads literals only and never asks the resolver. The port follows the last colon, since an IPv6
// address has colons of its own; such an address needs its brackets, because "::1:80" splits into
// "::1" and "80" and the host then fails as IPv4.
std::optional<SocketAddress> parse_socket_addr(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return parse_ipv6_bracketed(host.substr(1, host.size() - 2), *port);
  auto ip = parse_ipv4(host);
  if (!ip) return std::nullopt;
  return SocketAddress::v4(*ip, *port);
}

// Takes a bare address without port, brackets or zone. The buffer has the size of the larger IPv6
// form, so it serves both calls.
bool is_ip_literal(std::string_view host) {
  const std::string text(host);
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// A literal returns at once with one address and no lookup. Otherwise the host is resolved, which
// may block, and each address found gets the port from the text.
Result<std::vector<SocketAddress>> resolve_socket_addrs(std::string_view host_port) {
  if (auto literal = parse_socket_addr(host_port)) return std::vector<SocketAddress>{*literal};
  std::size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return Error("invalid socket address", ErrorKind::InvalidData);
  auto port = parse_port(host_port.substr(colon + 1));
  if (!port) return Error("invalid port value", ErrorKind::InvalidData);
  std::string host(host_port.substr(0, colon));
  // An IPv6 text with a named zone, such as "[fe80::1%eth0]:80", is not a literal for the parser
  // above and reaches the resolver without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // c_str() would end at an embedded zero byte, and a shorter name than the one given would be
  // looked up.
  if (host.find('\0') != std::string::npos) return Error("invalid socket address", ErrorKind::InvalidData);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver lists the same address once for each type it knows.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM says that the cause is in errno; the other codes have texts of their own.
    if (rc == EAI_SYSTEM) return last_socket_error();
    return Error(fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)), ErrorKind::Io);
  }
  std::vector<SocketAddress> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto addr = SocketAddress::from_sockaddr(ai->ai_addr, ai->ai_addrlen);
    // Entries of other families are skipped, so the list may come back empty without an error;
    // connect_tcp_any and the listener's bind by name report that case themselves.
    if (!addr) continue;
    // The resolver was asked for no service: put the port in.
    if (addr->is_v4()) {
      out.push_back(SocketAddress::v4(addr->v4_ip(), *port));
    } else {
      // The scope id is carried over along with the address, since a link-local address cannot be
      // reached without its interface.
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &sin6.sin6_addr, 16);
      out.push_back(SocketAddress::v6(bytes, *port, sin6.sin6_scope_id));
    }
  }
  ::freeaddrinfo(list);
  return out;
}

// ---------------------------------------------------------------------------
// Sockets

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

// Closes the descriptor held so far before taking the other's. The self check keeps a move onto
// itself from closing the descriptor it should keep.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() { close(); }

// May be called repeatedly: -1 marks a socket without a descriptor, so the destructor does nothing
// after an explicit close or a move.
void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The clone is a second descriptor of the same socket, not a new connection. The non-blocking flag
// and the timeouts are shared by both, and the connection stays open until the last of them is
// closed.
Result<Socket> Socket::try_clone() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_socket_error();
  return Socket(fd);
}

Status Socket::set_read_timeout(std::chrono::milliseconds limit) const { return set_timeout(fd_, SO_RCVTIMEO, limit); }

Status Socket::set_write_timeout(std::chrono::milliseconds limit) const { return set_timeout(fd_, SO_SNDTIMEO, limit); }

Status Socket::set_nonblocking(bool on) const {
  // The present flags are read first so that the others survive the change; when nothing would
  // change, the second call is left out.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return last_socket_error();
  int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) != 0) return last_socket_error();
  return success();
}

// Acts on the connection itself, so clones of this socket are shut down with it, whereas close
// gives up one descriptor only.
Status Socket::shutdown(Shutdown how) const {
  int h = how == Shutdown::Read ? SHUT_RD : how == Shutdown::Write ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(fd_, h) != 0) return last_socket_error();
  return success();
}

// One send, which may take fewer bytes than given; the caller sends the rest. MSG_NOSIGNAL turns a
// write to a closed connection into EPIPE, reported as ConnectionLost, instead of a SIGPIPE that
// would end the process by default. A call interrupted by a signal is repeated.
Result<std::size_t> Socket::send(std::span<const std::uint8_t> bytes) const {
  for (;;) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_socket_error();
  }
}

// On a TCP connection, 0 for a buffer that is not empty means that the peer has finished sending;
// it is not an error.
Result<std::size_t> Socket::recv(std::span<std::uint8_t> buffer) const {
  for (;;) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_socket_error();
  }
}

// After a bind to port 0 this gives the port the kernel chose.
Result<SocketAddress> Socket::local_addr() const {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return last_socket_error();
  auto addr = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), len);
  if (!addr) return socket_error(EAFNOSUPPORT);
  return *addr;
}

// Fails on a socket that has no peer, as the kernel then answers ENOTCONN.
Result<SocketAddress> Socket::peer_addr() const {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return last_socket_error();
  auto addr = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), len);
  if (!addr) return socket_error(EAFNOSUPPORT);
  return *addr;
}

// ---------------------------------------------------------------------------
// Connecting and listening

Result<Socket> connect_tcp(const SocketAddress& addr, std::chrono::milliseconds limit) {
  // The socket starts non-blocking so that connect returns at once and the wait happens in poll,
  // where `limit` can bound it; a blocking connect would wait as long as the kernel sees fit.
  Socket socket = DAX_TRY(new_socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK));
  if (::connect(socket.fd(), addr.raw(), addr.raw_len()) != 0) {
    if (errno != EINPROGRESS) return last_socket_error();
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, outside the loop, so that signals interrupting poll do not
    // lengthen the wait.
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // The cast drops fractions, so less than a whole millisecond left counts as timed out. A
      // limit of zero or less therefore fails here, unless the connect was finished at once.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return socket_error(ETIMEDOUT);
      pollfd p{socket.fd(), POLLOUT, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
      if (rc < 0) {
        if (errno == EINTR) continue;
        return last_socket_error();
      }
      if (rc == 0) return socket_error(ETIMEDOUT);
      break;
    }
    // A socket turns writable when the attempt ends, whether it succeeded or failed. SO_ERROR
    // tells which: a refused connection passes poll with rc 1 and shows ECONNREFUSED here.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_socket_error();
    if (err != 0) return socket_error(err);
  }
  // Back to blocking, so that later sends and receives wait, within the timeouts set on the
  // socket.
  DAX_TRY_STATUS(socket.set_nonblocking(false));
  send_without_delay(socket.fd());
  return socket;
}

// The limit holds for each address, not for the whole call: three silent addresses with a limit of
// 5 s take about 15 s. The error given is that of the last address tried; an empty list has an
// error of its own.
Result<Socket> connect_tcp_any(std::span<const SocketAddress> addrs, std::chrono::milliseconds limit) {
  std::optional<Error> last;
  for (const SocketAddress& addr : addrs) {
    auto connected = connect_tcp(addr, limit);
    if (connected.ok()) return std::move(connected).value();
    last = std::move(connected).error();
  }
  if (last) return *last;
  return Error("could not resolve to any addresses", ErrorKind::InvalidData);
}

Result<TcpListener> TcpListener::bind(const SocketAddress& addr) {
  Socket socket = DAX_TRY(new_socket(addr.family(), SOCK_STREAM));
  int one = 1;
  // Lets a restarted server bind its port while connections of the previous run still linger in
  // TIME_WAIT. It must be set before bind to have effect.
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return last_socket_error();
  if (::bind(socket.fd(), addr.raw(), addr.raw_len()) != 0) return last_socket_error();
  // The kernel caps the backlog at its own maximum (net.core.somaxconn):
  // asking for more gets exactly that, so a burst of connections waits to be
  // accepted instead of being reset.
  if (::listen(socket.fd(), std::numeric_limits<int>::max()) != 0) return last_socket_error();
  return TcpListener(std::move(socket));
}

// Listens on the first address that can be bound, not on each one the name resolves to, and gives
// the last failure when none can.
Result<TcpListener> TcpListener::bind(std::string_view host_port) {
  std::vector<SocketAddress> addrs = DAX_TRY(resolve_socket_addrs(host_port));
  std::optional<Error> last;
  for (const SocketAddress& addr : addrs) {
    auto bound = bind(addr);
    if (bound.ok()) return std::move(bound).value();
    last = std::move(bound).error();
  }
  if (last) return *last;
  return Error("could not resolve to any addresses", ErrorKind::InvalidData);
}

Result<Accepted> TcpListener::accept() const {
  for (;;) {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    // accept4 without SOCK_NONBLOCK: the connection is blocking whatever the
    // listener's mode, so the session's time limits govern it.
    int fd = ::accept4(socket_.fd(), reinterpret_cast<sockaddr*>(&storage), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return last_socket_error();
    }
    // The descriptor gets its owner right away, so that the return for an unknown family below
    // closes the connection.
    Socket socket(fd);
    send_without_delay(fd);
    auto remote = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), len);
    if (!remote) return socket_error(EAFNOSUPPORT);
    return Accepted{std::move(socket), *remote};
  }
}

// True means that accept is worth calling, not that a connection is certain to be there. An error
// state of the listener also counts as ready, and accept then reports it.
Result<bool> TcpListener::wait_pending(std::chrono::milliseconds limit) const {
  pollfd p{socket_.fd(), POLLIN, 0};
  // poll takes a negative time as waiting forever, so a negative limit is raised to 0, which only
  // looks and returns. Limits beyond an int are cut to INT_MAX.
  const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, INT_MAX));
  const int rc = ::poll(&p, 1, wait_ms);
  if (rc < 0) {
    // A signal counts as a wake; the caller accepts and waits again.
    if (errno == EINTR) return true;
    return last_socket_error();
  }
  return rc > 0;
}

// Unlike the listener, this sets no SO_REUSEADDR before binding. Port 0 lets the kernel choose a
// port.
Result<UdpSocket> UdpSocket::bind(const SocketAddress& addr) {
  Socket socket = DAX_TRY(new_socket(addr.family(), SOCK_DGRAM));
  if (::bind(socket.fd(), addr.raw(), addr.raw_len()) != 0) return last_socket_error();
  return UdpSocket(std::move(socket));
}

// Without this option the kernel refuses to send to a broadcast address, with EACCES.
Status UdpSocket::set_broadcast(bool on) const {
  int value = on ? 1 : 0;
  if (::setsockopt(socket_.fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) return last_socket_error();
  return success();
}

// Takes one datagram per call. A length of 0 is an empty datagram here, not the end of a stream.
Result<Datagram> UdpSocket::recv_from(std::span<std::uint8_t> buffer) const {
  for (;;) {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    // MSG_TRUNC makes the call report the datagram's whole length.
    ssize_t n =
        ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&storage), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_socket_error();
    }
    auto source = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), len);
    if (!source) return socket_error(EAFNOSUPPORT);
    // A datagram of 800 bytes read into a buffer of 512 gives whole = 800: the result says 512
    // bytes are in the buffer and marks it as truncated. The other 288 bytes are gone, since the
    // next call reads the next datagram.
    const auto whole = static_cast<std::size_t>(n);
    return Datagram{std::min(whole, buffer.size()), whole > buffer.size(), *source};
  }
}

// A datagram goes out as one piece or fails, for example with EMSGSIZE when it is too large, so
// there is no rest to send.
Result<std::size_t> UdpSocket::send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) const {
  for (;;) {
    ssize_t n = ::sendto(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL, to.raw(), to.raw_len());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_socket_error();
  }
}

// Finds which local IPv4 address the system would use to reach `target`. The port in the answer
// belongs to the temporary socket, closed on return, so only the IP is of use afterwards.
Result<SocketAddress> udp_local_addr_toward(const SocketAddress& target) {
  if (!target.is_v4()) return socket_error(EAFNOSUPPORT);
  Socket socket = DAX_TRY(new_socket(AF_INET, SOCK_DGRAM));
  SocketAddress any = SocketAddress::v4(Ipv4Addr{}, 0);
  if (::bind(socket.fd(), any.raw(), any.raw_len()) != 0) return last_socket_error();
  // Connecting a UDP socket sends nothing: the kernel looks up the route and fixes the local
  // address that local_addr then reads. Without a route the call fails, and that error is
  // returned.
  if (::connect(socket.fd(), target.raw(), target.raw_len()) != 0) return last_socket_error();
  return socket.local_addr();
}

}  // namespace dax::platform
