// Bulk writes put exactly the bytes given in the file, whatever the piece
// sizes, whether the file system takes writes past its cache or not, and
// nothing reaches the file after it is looked at, stamped or synced; a
// mapping of it, filled at once or as read, holds those bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/bulk_write.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

using platform::BulkWrites;

constexpr std::size_t kChunk = BulkWrites::kChunk;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether files in `dir` can be opened for writing past the cache.
bool takes_direct_writes(const std::string& dir) {
  const std::string probe = dir + "/probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0600);
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  return fd >= 0;
}

struct Written {
  std::string bytes;
  bool went_direct = false;
};

Written write_in_pieces(const std::string& path, const std::string& data, std::size_t piece) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  BulkWrites bulk;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    EXPECT_TRUE(bulk.put(fd, path, std::string_view(data).substr(at, piece)).ok());
  }
  EXPECT_TRUE(bulk.finish(fd, path).ok());
  // Writes after the end are ordinary ones, at the end.
  EXPECT_TRUE(bulk.put(fd, path, "tail").ok());
  ::close(fd);
  return {file_bytes(path), bulk.went_direct()};
}

TEST(BulkWriteTest, TheFileHoldsExactlyTheBytesGivenAtEverySizeAndPieceSize) {
  test::TempDir tmp;
  // The test's own directory, and a memory file system where there is one:
  // past the cache where each takes it, through it where it does not.
  std::vector<std::string> dirs = {tmp.path().string()};
  struct statfs fs {};
  constexpr long kTmpfsMagic = 0x01021994;
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == kTmpfsMagic && ::access("/dev/shm", W_OK) == 0)
    dirs.push_back("/dev/shm");
  struct Case {
    std::size_t size;
    std::size_t piece;
  };
  const std::vector<Case> cases = {
      {0, 1},
      {1, 1},
      {4095, 1000},
      {kChunk - 1, kChunk},
      {kChunk, kChunk},
      {kChunk + 1, 4096},
      {2 * kChunk + 4097, 3 * kChunk},
      {3 * kChunk - 7, 1'000'003},
  };
  for (const std::string& dir : dirs) {
    const bool direct = takes_direct_writes(dir);
    const std::string path = dir + "/dax-bulk-write-test-" + std::to_string(::getpid());
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << dir << ": size " << c.size << ", pieces of " << c.piece);
      const std::string data = pattern(c.size);
      const Written written = write_in_pieces(path, data, c.piece);
      EXPECT_EQ(written.bytes.size(), data.size() + 4);
      EXPECT_TRUE(written.bytes == data + "tail");
      EXPECT_EQ(written.went_direct, direct && c.size >= kChunk);
    }
    ::unlink(path.c_str());
  }
}

TEST(BulkWriteTest, AFailedWriteIsAnErrorNamingThePath) {
  // Every write to /dev/full fails with ENOSPC: a whole chunk's and the last
  // piece's.
  for (std::size_t size : {std::size_t{10}, kChunk + 10}) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    BulkWrites bulk;
    Status put = bulk.put(fd, "/dev/full", pattern(size));
    Status finished = put.ok() ? bulk.finish(fd, "/dev/full") : put;
    ::close(fd);
    ASSERT_FALSE(finished.ok()) << size;
    EXPECT_EQ(finished.error().message(), "could not write /dev/full: No space left on device (os error 28)");
  }
}

TEST(BulkWriteTest, AReplacedFileIsWholeWhenLookedAtAndKeepsItsStamp) {
  test::TempDir tmp;
  const std::string path = tmp.path().string() + "/chain.json";
  const std::string data = pattern(kChunk + 5000);
  std::optional<platform::FileStatus> seen;
  std::optional<platform::FileStatus> stamped;
  const platform::WriteContents contents = [&](const platform::File& out) -> Status {
    DAX_TRY_STATUS(out.write_all(std::string_view(data).substr(0, 100)));
    DAX_TRY_STATUS(out.write_all(std::string_view(data).substr(100)));
    seen = DAX_TRY(out.status());
    stamped = DAX_TRY(out.stamp_precise_modification_time());
    return success();
  };
  Result<platform::Replaced> replaced = platform::replace_file_written(
      path, tmp.path().string() + "/chain.tmp", contents, 0644, platform::Durability::Synced, platform::Caching::Bulk);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->size, static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(file_bytes(path) == data);
  // No write came after the stamp: the file in place still carries it.
  Result<platform::FileStatus> now = platform::file_status(path);
  ASSERT_TRUE(now.ok());
  if (stamped) {
    EXPECT_EQ(now.value().modified_ns, stamped->modified_ns);
  }
  // Mapped whole at once or page by page, the reader sees the same bytes.
  for (auto reading : {platform::MappedFile::Reading::Whole, platform::MappedFile::Reading::InPlaces}) {
    Result<platform::MappedFile> mapped = platform::MappedFile::open(path, reading);
    ASSERT_TRUE(mapped.ok());
    mapped.value().fill();
    EXPECT_TRUE(mapped.value().bytes() == data);
  }
}

}  // namespace
}  // namespace dax
