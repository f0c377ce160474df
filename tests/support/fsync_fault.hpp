// Fails fsync(2) for chosen files of this test program while a FsyncFault
// lives, as a disk that fails a flush would. The program's own fsync takes the
// place of the C library's for every call in the program (the executable's
// definition wins at link time); other files pass through to the kernel.
#pragma once

#include <string>

namespace dax::test {

class FsyncFault {
 public:
  // Every fsync of an open file or directory whose path ends with `suffix`
  // fails with `error`.
  explicit FsyncFault(std::string suffix, int error);
  ~FsyncFault();
  FsyncFault(const FsyncFault&) = delete;
  FsyncFault& operator=(const FsyncFault&) = delete;

  // How many calls failed so far.
  [[nodiscard]] int failed_calls() const;
};

}  // namespace dax::test
