// A scratch data directory whose configuration turns the peer-to-peer section
// on, bound to a free port of 127.0.0.1, for tests that start "daxd node".
#pragma once

#include <string>
#include <vector>

#include "support/daemon_fixture.hpp"
#include "support/daxd_process.hpp"

namespace dax::test {

class NodeDaemonTest : public DaemonTest {
 protected:
  NodeDaemonTest() {
    set_config("p2p", "enabled", "true");
    set_config("p2p", "connect_interval_secs", "1");
    set_config("p2p", "bind", "\"" + bind + "\"");
  }

  // "daxd --config <this directory's file> <words...>" as a process.
  DaxdProcess start(const std::string& name, const std::vector<std::string>& words) {
    std::vector<std::string> args{"--config", config_path};
    args.insert(args.end(), words.begin(), words.end());
    return DaxdProcess(dir.path(), name, args);
  }

  const std::string bind = "127.0.0.1:" + std::to_string(free_tcp_port());
};

}  // namespace dax::test
