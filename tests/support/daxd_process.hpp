// daxd as a child process of a test (see child_process.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace dax::test {

class DaxdProcess : public ChildProcess {
 public:
  // Runs DAXD_PATH with `args`; its output goes to "<name>.out" and
  // "<name>.err" in `dir`.
  DaxdProcess(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args)
      : ChildProcess(dir, name, Launch{DAXD_PATH, args, std::nullopt, {}}) {}
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_tcp_port();

}  // namespace dax::test
