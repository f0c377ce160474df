/*
 * Finds a port by binding port 0 and reading back the system's choice; 0 means failure.
 */
#include "support/daxd_process.hpp"

#include "platform/net.hpp"

namespace dax::test {

std::uint16_t free_tcp_port() {
  auto listener = platform::TcpListener::bind("127.0.0.1:0");
  if (!listener.ok()) return 0;
  return listener->local_addr().value().port();
}

}  // namespace dax::test
