// One running copy per base directory: the claim over the lock seam's fake,
// and the Linux lock itself across descriptors and processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "app/instance_claim.hpp"
#include "core/linux_platform.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;

struct Copy {
  test::FakeProcess process;
  explicit Copy(const fs::path& cwd) {
    process.cwd = cwd.string();
    process.exe = "/nonexistent/bin/dax_core";
  }
};

TEST(InstanceClaim, ASecondCopyOnOneBaseDirectoryIsRefusedUntilTheFirstEnds) {
  test::TempDir base;
  fs::create_directory(base.path() / "config");
  test::FakeFileLocks locks;
  Copy first(base.path());
  Copy second(base.path());

  InstanceClaim running = claim_base_directory(locks, first.process);
  ASSERT_NE(running.lock, nullptr);
  EXPECT_FALSE(running.refusal.has_value());
  EXPECT_EQ(locks.asked, std::vector<std::string>{(base.path() / "data" / "dax-core.lock").string()});
  EXPECT_TRUE(fs::is_directory(base.path() / "data"));

  locks.asked.clear();
  InstanceClaim refused = claim_base_directory(locks, second.process);
  EXPECT_EQ(refused.lock, nullptr);
  ASSERT_TRUE(refused.refusal.has_value());
  EXPECT_EQ(*refused.refusal, "DAX Doza is already running on " + base.path().string() +
                                  ". This copy does not start, so that the two do not overwrite each other's "
                                  "settings; use the window that is open.");

  // Another base directory is another installation.
  test::TempDir elsewhere;
  fs::create_directory(elsewhere.path() / "config");
  Copy third(elsewhere.path());
  EXPECT_NE(claim_base_directory(locks, third.process).lock, nullptr);

  // The lock goes with the copy that held it, however it ended.
  running.lock.reset();
  InstanceClaim later = claim_base_directory(locks, second.process);
  EXPECT_NE(later.lock, nullptr);
  EXPECT_FALSE(later.refusal.has_value());
}

TEST(InstanceClaim, WithoutALockFileTheCopyRunsUnguarded) {
  test::TempDir base;
  fs::create_directory(base.path() / "config");
  Copy copy(base.path());
  test::FakeFileLocks locks;
  locks.failure = Error("Read-only file system (os error 30)");
  InstanceClaim claim = claim_base_directory(locks, copy.process);
  EXPECT_EQ(claim.lock, nullptr);
  EXPECT_FALSE(claim.refusal.has_value());

  // "data" cannot be made: the lock is not even asked for.
  test::TempDir other;
  fs::create_directory(other.path() / "config");
  std::ofstream(other.path() / "data") << "a file";
  Copy blocked(other.path());
  test::FakeFileLocks fresh;
  InstanceClaim unguarded = claim_base_directory(fresh, blocked.process);
  EXPECT_EQ(unguarded.lock, nullptr);
  EXPECT_FALSE(unguarded.refusal.has_value());
  EXPECT_TRUE(fresh.asked.empty());
}

// flock locks belong to an open file description: two opens in one process
// exclude each other as two processes do, and the kernel drops the lock of
// a process that dies.
TEST(LinuxFileLocks, ExcludeEachOtherAndDieWithTheirProcess) {
  test::TempDir dir;
  const std::string path = (dir.path() / "dax-core.lock").string();
  LinuxFileLocks locks;
  {
    auto first = locks.try_lock(path);
    ASSERT_TRUE(first.ok()) << first.error().chain();
    ASSERT_NE(*first, nullptr);
    auto second = locks.try_lock(path);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, nullptr);
  }
  auto again = locks.try_lock(path);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, nullptr);
  again->reset();

  // A child takes the lock and is killed while it holds it. It makes system
  // calls only: other threads of the test may hold the allocator's lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const char* lock_path = path.c_str();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(lock_path, O_RDWR | O_CREAT, 0600);
    const char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 'y');
  auto while_child_lives = locks.try_lock(path);
  ASSERT_TRUE(while_child_lives.ok());
  EXPECT_EQ(*while_child_lives, nullptr);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto after_crash = locks.try_lock(path);
  ASSERT_TRUE(after_crash.ok());
  EXPECT_NE(*after_crash, nullptr);

  // A lock file that cannot be made is an error, not a lock held elsewhere.
  auto nowhere = locks.try_lock((dir.path() / "missing" / "dax-core.lock").string());
  EXPECT_FALSE(nowhere.ok());
}

}  // namespace
}  // namespace dax::desktop
