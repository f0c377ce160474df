#include "support/daxd_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/net.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace dax::test {

using namespace std::chrono_literals;

DaxdProcess::DaxdProcess(const std::filesystem::path& dir, const std::string& name,
                         const std::vector<std::string>& args)
    : out_path_(dir / (name + ".out")), err_path_(dir / (name + ".err")) {
  std::vector<std::string> words = {DAXD_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string out = out_path_.string();
  const std::string err = err_path_.string();
  pid_ = ::fork();
  if (pid_ != 0) return;
  const int in_fd = ::open("/dev/null", O_RDONLY);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  // Dies with the test process, even one that crashes before its clean-up.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::execve(DAXD_PATH, argv.data(), environ);
  ::_exit(127);
}

DaxdProcess::~DaxdProcess() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string DaxdProcess::out() const { return slurp(out_path_); }
std::string DaxdProcess::err() const { return slurp(err_path_); }

std::optional<int> DaxdProcess::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

bool DaxdProcess::wait_for_output(const std::function<bool(const std::string&)>& ready,
                                  std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready(out())) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready(out());
}

std::uint16_t free_tcp_port() {
  auto listener = platform::TcpListener::bind("127.0.0.1:0");
  if (!listener.ok()) return 0;
  return listener->local_addr().value().port();
}

}  // namespace dax::test
