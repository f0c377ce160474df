/*
 * Answers questions about the running process and starts other programs through direct Linux and
 * POSIX calls. The functions share no state: a path that cannot be read gives nullopt, the
 * processor count falls back to another source, and a failed start gives an Error.
 */
#include "platform/desktop/process.hpp"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <thread>

#include "util/os_error.hpp"

extern char** environ;

namespace dax::platform {

std::optional<std::string> executable_path() {
  std::array<char, PATH_MAX> buffer{};
  // readlink adds no terminating NUL, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> current_directory() {
  std::array<char, PATH_MAX> buffer{};
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

unsigned usable_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    return Error("program path must be absolute");
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn needs a null pointer after the last argument.
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv.front().c_str(), nullptr, nullptr, args.data(), environ);
  if (rc != 0) return Error("could not start " + argv.front() + ": " + os_error_text(rc));
  // A child that ended would stay a zombie until someone waits for it. The lambda copies pid
  // because the thread outlives this call.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return success();
}

}  // namespace dax::platform
