// daxd as a child process: started with its arguments, standard output and
// standard error going to files of a directory, and killed by its process id
// when the value goes, whatever the test's outcome.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dax::test {

class DaxdProcess {
 public:
  // Runs DAXD_PATH with `args`; its output goes to "<name>.out" and
  // "<name>.err" in `dir`.
  DaxdProcess(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args);
  ~DaxdProcess();
  DaxdProcess(const DaxdProcess&) = delete;
  DaxdProcess& operator=(const DaxdProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;

  // The exit status once the process has ended within `limit`; none while it
  // runs on (or when it ended by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Waits until `ready` holds for the output so far; false after `limit`.
  bool wait_for_output(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds limit) const;

 private:
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_tcp_port();

}  // namespace dax::test
