#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "chain/storage.hpp"
#include "support/temp_dir.hpp"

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
  test::TempDir dir;
  const std::string target = (dir.path() / "sub" / "chain.json").string();
  ASSERT_TRUE(write_file_atomic(target, "first").ok());
  ASSERT_TRUE(write_file_atomic(target, "second, longer").ok());
  EXPECT_EQ(test::slurp(target), "second, longer");
  EXPECT_FALSE(fs::exists(dir.path() / "sub" / "chain.tmp"));
  // A leftover temporary file from an earlier failure is simply overwritten.
  (void)dir.write("sub/chain.tmp", "stale");
  ASSERT_TRUE(write_file_atomic(target, "third").ok());
  EXPECT_EQ(test::slurp(target), "third");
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

}  // namespace
}  // namespace dax
