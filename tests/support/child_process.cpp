/*
 * Starts a program with fork and execve and lets a test poll for its end or its output. The
 * constructor builds argv, environment and paths in the parent, so the child only opens its
 * streams, changes directory and execs. Both exit waits go through wait_status, which notes in
 * reaped_ that the status was collected; the destructor kills and waits only for a process not yet
 * reaped. Output is read back from the two files, so a child that writes much does not block on a
 * full pipe.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace dax::test {

using namespace std::chrono_literals;

ChildProcess::ChildProcess(const std::filesystem::path& dir, const std::string& name, const Launch& launch)
    : out_path_(dir / (name + ".out")), err_path_(dir / (name + ".err")) {
  std::vector<std::string> words = {launch.program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not grow or change from here on.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The environment is made before the fork: the child may only exec.
  std::vector<std::string> env_words;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    // A variable named in launch.env is dropped whether it is to be set or removed; the next loop
    // puts back those with a value. With {A, "2"}, an inherited "A=1" goes and "A=2" is added.
    for (const auto& change : launch.env) replaced = replaced || change.first == key;
    if (!replaced) env_words.push_back(entry);
  }
  for (const auto& [key, value] : launch.env) {
    if (value) env_words.push_back(key + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);
  const std::string cwd = launch.cwd ? launch.cwd->string() : std::string();
  const std::string out = out_path_.string();
  const std::string err = err_path_.string();
  pid_ = ::fork();
  // The parent leaves here, also after a failed fork, when pid_ is -1 and started() gives false.
  if (pid_ != 0) return;
  const int in_fd = ::open("/dev/null", O_RDONLY);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // _exit skips the exit handlers and the stdio buffers inherited from the test process, which
  // would otherwise run or be flushed twice.
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
  // Dies with the test process, even one that crashes before its clean-up.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::execve(argv.front(), argv.data(), envp.data());
  ::_exit(127);
}

ChildProcess::~ChildProcess() {
  // Once reaped, the id may belong to another process, so it must not be signalled.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string ChildProcess::out() const { return slurp(out_path_); }
std::string ChildProcess::err() const { return slurp(err_path_); }

std::optional<int> ChildProcess::wait_status(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // Polled before the deadline is checked, so a zero limit still looks once.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  const std::optional<int> status = wait_status(limit);
  // The status is used up even when it is the wrong kind: after a death by signal, a later
  // wait_signalled gives nothing.
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

std::optional<int> ChildProcess::wait_signalled(std::chrono::milliseconds limit) {
  const std::optional<int> status = wait_status(limit);
  if (!status || !WIFSIGNALED(*status)) return std::nullopt;
  return WTERMSIG(*status);
}

bool ChildProcess::wait_for_output(const std::function<bool(const std::string&)>& ready,
                                   std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready(out())) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A last look catches output written during the final sleep.
  return ready(out());
}

}  // namespace dax::test
