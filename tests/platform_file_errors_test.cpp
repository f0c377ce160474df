// A failed file operation says what it could not do and to which path, over
// the system's own text: "could not write /x/chain.tmp: Is a directory (os
// error 21)".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "chain/storage.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;

// Drops the value and keeps the error, so that operations returning different Result types fit the
// one signature of Case::run.
template <class T>
Status status_of(Result<T> result) {
  // An operation that wrongly succeeds comes back as success and is caught by the ASSERT_FALSE in
  // the loop.
  if (result.ok()) return success();
  return std::move(result).error();
}

TEST(FileErrors, EveryFailedOperationNamesItsPath) {
  test::TempDir tmp;
  const std::string root = tmp.path().string();
  // A plain file where directories are wanted, and directories where files
  // are: each fails for root as well.
  const std::string file = root + "/file";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes it, so
  // the file is complete before any case uses it.
  std::ofstream(file) << "x";
  const std::string dir = root + "/dir";
  // Takes the temporary name that an atomic write of chain.json uses: the extension is replaced,
  // giving chain.tmp, and opening a directory for writing fails.
  fs::create_directories(dir + "/chain.tmp");
  // Here target.tmp is free, so the write gets as far as the rename, which can't put a plain file
  // over a directory.
  fs::create_directories(dir + "/target.json/inside");
  // The lock is taken on storage.lock inside the directory being held, so a directory of that name
  // makes acquiring it fail.
  fs::create_directories(dir + "/locked/storage.lock");
  // Never created, so each operation on it meets a path that isn't there.
  const std::string missing = root + "/missing";
  const std::string is_dir = "Is a directory (os error 21)";
  const std::string not_dir = "Not a directory (os error 20)";
  const std::string absent = "No such file or directory (os error 2)";

  struct Case {
    const char* what;
    // Runs only when the loop reaches the case. The lambdas capture the paths above by reference,
    // which holds because those strings outlive the array.
    std::function<Status()> run;
    std::string message;
  };
  const Case cases[] = {
      {"read of a directory", [&] { return status_of(platform::read_file(dir)); },
       "could not read " + dir + ": " + is_dir},
      {"read of a missing file",
       [&] {
         std::string out;
         return platform::read_file_into(missing, out);
       },
       "could not read " + missing + ": " + absent},
      {"mapped read of a directory", [&] { return status_of(platform::MappedFile::open(dir)); },
       "could not read " + dir + ": " + is_dir},
      {"piecewise read of a directory",
       [&] {
         // On Linux a directory can be opened for reading and fails only at the first read, so an
         // error from either step is passed on and must carry the same message.
         auto opened = platform::File::open_for_reading(dir);
         if (!opened.ok()) return Status(std::move(opened).error());
         std::uint8_t buffer[16];
         return status_of(opened.value().read(buffer));
       },
       "could not read " + dir + ": " + is_dir},
      {"atomic write whose temporary file is a directory", [&] { return write_file_atomic(dir + "/chain.json", "{}"); },
       "could not write " + dir + "/chain.tmp: " + is_dir},
      {"rename over a directory that holds something", [&] { return write_file_atomic(dir + "/target.json", "{}"); },
       "could not rename " + dir + "/target.tmp to " + dir + "/target.json: " + is_dir},
      {"rename of a missing file", [&] { return platform::rename_replacing(missing, root + "/to"); },
       "could not rename " + missing + " to " + root + "/to: " + absent},
      {"directory sync of a missing directory", [&] { return platform::sync_directory(missing); },
       "could not sync directory " + missing + ": " + absent},
      {"lock whose file is a directory", [&] { return status_of(StorageHold::acquire(dir + "/locked")); },
       "could not lock " + dir + "/locked/storage.lock: " + is_dir},
      {"directory below a file", [&] { return platform::create_directories(file + "/sub"); },
       "could not create directory " + file + "/sub: " + not_dir},
      {"directory that is a file", [&] { return platform::create_directories(file); },
       "could not create directory " + file + ": " + not_dir},
      {"removal of a missing file", [&] { return platform::remove_file(missing); },
       "could not remove " + missing + ": " + absent},
      {"status of a missing file", [&] { return status_of(platform::file_status(missing)); },
       "could not read the status of " + missing + ": " + absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status failed = c.run();
    // Has to stop the test rather than just record a failure, since the lines after it read an
    // error that a successful status doesn't have.
    ASSERT_FALSE(failed.ok());
    // One message, so that every caller's chain shows it whole.
    EXPECT_EQ(failed.error().messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(failed.error().is_own_fault());
  }
}

// Callers can branch on the kind without parsing the message: a path that doesn't exist gives
// NotFound, while one that exists but can't be read as a file, here the temporary directory
// itself, gives Io.
TEST(FileErrors, AMissingFileIsStillToldFromOtherFailures) {
  test::TempDir tmp;
  EXPECT_EQ(platform::read_file((tmp.path() / "missing").string()).error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(platform::read_file(tmp.path().string()).error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace dax
