// A program as a child process of a test: started with its arguments, its
// standard output and standard error going to files of a directory, and
// killed by its process id when the value goes, whatever the test's outcome.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dax::test {

struct Launch {
  std::string program;  // absolute path
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Variables set (or, with no value, removed) in the child's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

class ChildProcess {
 public:
  // Output goes to "<name>.out" and "<name>.err" in `dir`.
  ChildProcess(const std::filesystem::path& dir, const std::string& name, const Launch& launch);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;

  // The exit status once the process has ended within `limit`; none while it
  // runs on (or when it ended by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // The signal that ended the process within `limit`; none while it runs on
  // (or when it exited).
  std::optional<int> wait_signalled(std::chrono::milliseconds limit);
  // Waits until `ready` holds for the output so far; false after `limit`.
  bool wait_for_output(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds limit) const;

 private:
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  // The status of the ended process, once reaped within `limit`.
  std::optional<int> wait_status(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace dax::test
