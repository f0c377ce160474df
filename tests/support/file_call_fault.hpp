// Fails one file call of this test program, as a failing disk would, once a
// chosen file has been renamed into place: the n-th read-only open, status
// read or directory creation of a path after that rename. The program's own
// open(2), stat(2), mkdir(2) and rename(2) take the place of the C library's
// (the executable's definitions win at link time); calls pass through to the
// kernel unless a FileCallFault lives and picks them.
#pragma once

#include <string>

namespace dax::test {

enum class FileCall { OpenForReading, Status, MakeDirectory };

class FileCallFault {
 public:
  // After the first rename onto a path ending with `renamed`, the `nth`
  // (from 1) call of kind `call` on a path ending with `path` fails with
  // `error`; the others pass.
  FileCallFault(std::string renamed, FileCall call, std::string path, int nth, int error);
  ~FileCallFault();
  FileCallFault(const FileCallFault&) = delete;
  FileCallFault& operator=(const FileCallFault&) = delete;

  // Whether the chosen call was made, and failed.
  [[nodiscard]] bool failed() const;

  // False in a race checker's build, which keeps the C library's calls: no
  // fault is ever made there.
  static bool available();
};

}  // namespace dax::test
