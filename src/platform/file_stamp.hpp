// A file's status recorded with the contents read from it, and whether that
// status alone can later vouch that the contents are unchanged: unchanged
// rereads of a large file then cost a stat instead of a read.
//
// A writer that changes the file within one timestamp tick of the status
// being taken leaves the same times behind ("racy" timestamps), so a status
// vouches only when the file's times were safely older than the clock read
// before it was taken. Any later change then gives other times, another size
// or another inode.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files.hpp"

namespace dax::platform {

// How much older than the clock a file's times must be for its status to
// vouch for its contents. The coarsest file times Linux keeps are FAT's two
// seconds (ext3 and HFS+ keep whole seconds), and the kernel stamps files
// from a clock up to one tick (10 ms at worst) behind the wall clock: three
// seconds covers both with room to spare.
inline constexpr std::int64_t kSettledFileTimeMarginNs = 3'000'000'000;

class FileStamp {
 public:
  // Vouches for nothing.
  FileStamp() = default;

  // `status` of the file the contents were read from, taken after
  // `clock_before_ns` (file_clock_ns()) and before the first byte was read.
  FileStamp(const FileStatus& status, std::int64_t clock_before_ns);

  // Whether a file with status `current` still holds the recorded contents,
  // known without reading it.
  [[nodiscard]] bool vouches_for(const FileStatus& current) const;

  // Whether the recorded status is one that may vouch (its times were settled).
  [[nodiscard]] bool settled() const { return settled_; }

 private:
  std::optional<FileStatus> status_;
  bool settled_ = false;
};

}  // namespace dax::platform
