/*
 * Checks how file status is read from disk and when a recorded status vouches for a current one.
 * The first test works on real files: it sets modification times to chosen nanoseconds and
 * compares what file_status and read_file_with_status return. The second touches no file; it
 * builds statuses by hand, records each in a FileStamp with a made-up clock, and asks whether the
 * stamp vouches for another status.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace dax::platform {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// UTIME_OMIT leaves the access time alone. The split into seconds and remainder needs ns to be
// zero or more, as a negative remainder is no valid nanosecond field.
void set_modified_ns(const std::string& path, std::int64_t ns) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {ns / kSecond, ns % kSecond}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileStatusTest, TellsFilesApartAndKeepsTimesToTheNanosecond) {
  test::TempDir dir;
  const std::string path = dir.write("a", "12345");
  const FileStatus first = file_status(path).value();
  EXPECT_EQ(first.size, 5);

  std::string bytes;
  EXPECT_EQ(read_file_with_status(path, bytes).value(), first);
  EXPECT_EQ(bytes, "12345");

  // The modification time is the writer's to set; the change time moves.
  const std::int64_t set = 1'600'000'000 * kSecond + 123'456'789;
  set_modified_ns(path, set);
  const FileStatus touched = file_status(path).value();
  EXPECT_EQ(touched.modified_ns, set);
  EXPECT_EQ(touched.inode, first.inode);
  // utimensat can't choose the change time: the kernel takes it from its own clock, which is well
  // past the 1.6 billion seconds set here.
  EXPECT_GT(touched.changed_ns, set);

  // Times beyond what 64-bit nanoseconds hold saturate.
  const struct timespec year_2400[2] = {{0, UTIME_OMIT}, {13'600'000'000, 0}};
  // 13.6 billion seconds are 1.36e19 ns, above the INT64_MAX of about 9.22e18, so set_modified_ns
  // can't express this time and the call is made directly.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), year_2400, 0), 0);
  EXPECT_EQ(file_status(path).value().modified_ns, INT64_MAX);
  set_modified_ns(path, set);

  // A file renamed over it is another file.
  const std::string other = dir.write("b", "54321");
  // Both files now have five bytes and the same modification time, so neither field can tell them
  // apart after the rename.
  set_modified_ns(other, set);
  ASSERT_TRUE(rename_replacing(other, path).ok());
  const FileStatus replaced = file_status(path).value();
  EXPECT_EQ(replaced.size, touched.size);
  EXPECT_EQ(replaced.modified_ns, touched.modified_ns);
  // Both files existed at once before the rename, so the inode number can't be a reused one.
  EXPECT_NE(replaced.inode, touched.inode);

  const std::string missing = (dir.path() / "missing").string();
  EXPECT_EQ(file_status(missing).error().chain(),
            "could not read the status of " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(read_file_with_status(missing, bytes).error().chain(),
            "could not read " + missing + ": No such file or directory (os error 2)");
}

TEST(FileStampTest, VouchesOnlyForTheSameStatusWithSettledTimes) {
  const std::int64_t clock = 1'700'000'000 * kSecond;
  // One nanosecond older than the margin requires. The case using old + 1 is then exactly the
  // margin away from the clock, and must still count as unsettled.
  const std::int64_t old = clock - kSettledFileTimeMarginNs - 1;
  const FileStatus base{7, 42, 1000, old, old};
  auto with = [&](auto change) {
    FileStatus s = base;
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    FileStatus recorded;
    FileStatus current;
    bool vouches;
  };
  const std::vector<Case> cases = {
      {"unchanged, settled", base, base, true},
      {"another device", base, with([](FileStatus& s) { s.device += 1; }), false},
      {"another inode (renamed over)", base, with([](FileStatus& s) { s.inode += 1; }), false},
      {"another size (truncated)", base, with([](FileStatus& s) { s.size -= 1; }), false},
      {"another modification time", base, with([](FileStatus& s) { s.modified_ns += 1; }), false},
      {"another change time (old times put back)", base, with([](FileStatus& s) { s.changed_ns += 1; }), false},
      // A rewrite within the tick leaves every field as it was; only the
      // times' closeness to the clock tells.
      {"modified within the margin", with([&](FileStatus& s) { s.modified_ns = s.changed_ns = old + 1; }),
       with([&](FileStatus& s) { s.modified_ns = s.changed_ns = old + 1; }), false},
      {"old modification time, recent change", with([&](FileStatus& s) { s.changed_ns = clock; }),
       with([&](FileStatus& s) { s.changed_ns = clock; }), false},
      {"times in the future", with([&](FileStatus& s) { s.modified_ns = s.changed_ns = clock + kSecond; }),
       with([&](FileStatus& s) { s.modified_ns = s.changed_ns = clock + kSecond; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileStamp stamp(c.recorded, clock);
    EXPECT_EQ(stamp.vouches_for(c.current), c.vouches);
    // Settling depends on the recorded status alone. In this table the recorded times are old
    // enough just where the recorded status equals base, so no extra column is needed.
    EXPECT_EQ(stamp.settled(), c.recorded == base);
  }
  EXPECT_FALSE(FileStamp().vouches_for(base));
  EXPECT_FALSE(FileStamp().settled());
  // A clock near its lowest value settles nothing rather than overflowing.
  EXPECT_FALSE(FileStamp(FileStatus{}, INT64_MIN).settled());
}

}  // namespace
}  // namespace dax::platform
