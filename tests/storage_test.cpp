#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <filesystem>
#include <functional>
#include <optional>

#include "chain/storage.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fsync_fault.hpp"
#include "support/temp_dir.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;

TEST(StorageTest, TemporaryPathReplacesTheExtension) {
  EXPECT_EQ(temporary_path_for("data/chain.json"), "data/chain.tmp");
  EXPECT_EQ(temporary_path_for("wallet.json"), "wallet.tmp");
  EXPECT_EQ(temporary_path_for("data.d/peers"), "data.d/peers.tmp");
  EXPECT_EQ(temporary_path_for("data/.hidden"), "data/.hidden.tmp");
  EXPECT_EQ(temporary_path_for("a.b.json"), "a.b.tmp");
}

TEST(StorageTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  for (const platform::Durability durability : {platform::Durability::Synced, platform::Durability::Unsynced}) {
    test::TempDir dir;
    const std::string target = (dir.path() / "sub" / "chain.json").string();
    ASSERT_TRUE(write_file_atomic(target, "first", 0644, durability).ok());
    ASSERT_TRUE(write_file_atomic(target, "second, longer", 0644, durability).ok());
    EXPECT_EQ(test::slurp(target), "second, longer");
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / "chain.tmp"));
    // A leftover temporary file from an earlier failure is simply overwritten.
    (void)dir.write("sub/chain.tmp", "stale");
    ASSERT_TRUE(write_file_atomic(target, "third", 0644, durability).ok());
    EXPECT_EQ(test::slurp(target), "third");
  }
}

TEST(StorageTest, FailedRenameLeavesTheOldFile) {
  test::TempDir dir;
  const std::string target = (dir.path() / "wallet.json").string();
  ASSERT_TRUE(write_file_atomic(target, "keys").ok());
  // A directory where the temporary file must go makes the write fail before
  // the target is touched; a non-empty directory as the target makes the rename fail.
  fs::create_directory(dir.path() / "wallet.tmp");
  EXPECT_FALSE(write_file_atomic(target, "lost?").ok());
  EXPECT_EQ(test::slurp(target), "keys");
  fs::remove(dir.path() / "wallet.tmp");

  const std::string blocked = (dir.path() / "blocked.json").string();
  fs::create_directory(blocked);
  (void)dir.write("blocked.json/inside", "x");
  auto r = write_file_atomic(blocked, "data");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("(os error"), std::string::npos) << r.error().message();
  EXPECT_TRUE(fs::is_directory(blocked));
}

// While it lives, files of this process cannot grow past `bytes`: a write
// beyond fails as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved_), 0);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

TEST(StorageTest, AWriteThatRunsOutOfSpaceLeavesNoTemporaryFile) {
  struct Case {
    const char* file;
    std::function<Status(const NodeConfig&)> write;
    // Put there by hand first, else by a write: a file that already holds
    // the bytes a write would give is left alone, full disk or not.
    const char* first = nullptr;
  };
  WalletFile wallet;
  wallet.version = 1;
  wallet.network = "regtest";
  wallet.keys.push_back(WalletKey{"address", "public", "secret", "label", 0});
  const Case cases[] = {
      {"chain.json", [](const NodeConfig& c) { return save_chain_state(c, new_chain_state(c).value()); }},
      {"wallet.json", [&](const NodeConfig& c) { return save_wallet(c, wallet); }},
      {"peers.json",
       [](const NodeConfig& c) {
         return p2p::save_peer_book(c, {"127.0.0.1:17444", "127.0.0.2:17444"});
       },
       R"(["127.0.0.1:17444"])"},
      {"peer-registry.json",
       [](const NodeConfig& c) {
         p2p::P2PObservedPeer peer;
         peer.node_id = "00112233445566778899aabb";
         return p2p::save_peer_registry(c.node.data_dir, {peer});
       }},
      {"node_id",
       [](const NodeConfig& c) -> Status {
         auto id = p2p::load_or_create_node_id(c.node.data_dir);
         if (!id.ok()) return std::move(id).error();
         return success();
       },
       "x"},  // an id too short to be one is written anew
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    NodeConfig config = test::regtest_config();
    config.node.data_dir = dir.path().string();
    const std::string target = data_file_path(config.node.data_dir, c.file);
    // What a full disk must leave alone.
    if (c.first != nullptr) {
      (void)dir.write(c.file, c.first);
    } else {
      ASSERT_TRUE(c.write(config).ok()) << c.file;
    }
    const std::string before = test::slurp(target);
    {
      const FileSizeLimit full(8);
      EXPECT_FALSE(c.write(config).ok()) << c.file;
    }
    EXPECT_EQ(test::slurp(target), before) << c.file;
    EXPECT_FALSE(fs::exists(temporary_path_for(target))) << c.file;
  }
}

TEST(StorageTest, SecretFilesAndDataDirectoryArePrivate) {
  test::TempDir dir;
  const std::string data = (dir.path() / "a" / "b").string();
  ASSERT_TRUE(create_data_directory(data).ok());
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string wallet = data_file_path(data, "wallet.json");
  ASSERT_TRUE(write_file_atomic(wallet, "{}", 0600).ok());
  ASSERT_EQ(::stat(wallet.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The exit status of `body` run in a child process, or none when it has not
// ended within a minute (then it is killed): a thread that waits for itself
// never ends.
std::optional<int> exit_status_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) return std::nullopt;
  for (int waited_ms = 0; waited_ms < 60'000; waited_ms += 10) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// A thread that holds the storage hold and then writes another file of the
// same data directory writes it under its own hold instead of waiting for it.
TEST(StorageTest, AWriteOfTheHeldDirectoryFromTheHoldingThreadDoesNotWaitForItself) {
  test::TempDir dir;
  const std::string data = (dir.path() / "node").string();
  const std::optional<int> status = exit_status_in_child([&] {
    Result<StorageHold> hold = StorageHold::acquire(data);
    if (!hold.ok()) return 2;
    if (!write_file_atomic(data_file_path(data, "peer-registry.json"), "{}").ok()) return 3;
    if (!p2p::save_peer_registry(data, {}).ok()) return 4;
    // The same directory by another spelling.
    if (!write_file_atomic(data + "/./extra.json", "[]").ok()) return 5;
    return 0;
  });
  ASSERT_TRUE(status.has_value()) << "the write waited on the hold of its own thread";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(test::slurp(data + "/extra.json"), "[]");
}

// Every file of the data directory goes through the synced replacement, and a
// new data directory's entry in its parent is synced too.
TEST(StorageTest, DataDirectoryFilesAndANewDirectoryAreSynced) {
  test::TempDir dir;
  const std::string data = (dir.path() / "node").string();
  struct Case {
    std::string synced;  // the path whose sync fails
    std::function<Status()> write;
  };
  const std::vector<Case> cases = {
      // A hold of a new directory whose entry is not synced is refused.
      {dir.path().string(),
       [&] {
         Result<StorageHold> hold = StorageHold::acquire((dir.path() / "held").string());
         return hold.ok() ? success() : Status(std::move(hold).error());
       }},
      {dir.path().string(), [&] { return create_data_directory(data); }},
      {"/peer-registry.tmp", [&] { return p2p::save_peer_registry(data, {}); }},
      {"/node_id.tmp",
       [&] {
         Result<std::string> id = p2p::load_or_create_node_id(data);
         return id.ok() ? success() : Status(std::move(id).error());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synced);
    const test::FsyncFault fault(c.synced, EIO);
    const Status written = c.write();
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(fault.failed_calls(), 1);
  }
  // An existing directory is not synced again.
  ASSERT_TRUE(create_data_directory(data).ok());
  const test::FsyncFault fault(dir.path().string(), EIO);
  EXPECT_TRUE(create_data_directory(data).ok());
  EXPECT_EQ(fault.failed_calls(), 0);
}

}  // namespace
}  // namespace dax
