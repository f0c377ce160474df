// Large files written past the page cache. A file of hundreds of megabytes
// written through the cache costs the kernel a copy into fresh pages of every
// byte, several times what the disk's own write costs in processor time; the
// whole chain, rewritten on every block, makes that the node's main cost.
// Whole aligned chunks therefore go straight to the disk (O_DIRECT) where
// the file system takes it; a file shorter than one chunk, the last partial
// chunk, and any file system that refuses go the ordinary way, so the bytes
// on disk are the same either way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace dax::platform {

class BulkWrites {
 public:
  // Whole chunks of this many bytes (a multiple of every block size a disk
  // uses) are what may go past the cache.
  static constexpr std::size_t kChunk = std::size_t{8} << 20;

  BulkWrites();
  ~BulkWrites();
  BulkWrites(const BulkWrites&) = delete;
  BulkWrites& operator=(const BulkWrites&) = delete;

  // Appends `bytes` to what `fd` (opened for writing at offset 0, written by
  // nothing else) is given; full chunks are written as they fill.
  Status put(int fd, const std::string& path, std::string_view bytes);
  // Writes what is still held and leaves the descriptor as it was opened, so
  // that later writes and syncs are ordinary ones.
  Status finish(int fd, const std::string& path);
  // Whether any chunk went past the cache (for tests).
  [[nodiscard]] bool went_direct() const { return went_direct_; }

 private:
  Status write_held(int fd, const std::string& path, std::size_t size);
  struct FreeAligned {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, FreeAligned> chunk_;
  std::size_t held_ = 0;
  bool tried_direct_ = false;
  bool direct_ = false;
  bool went_direct_ = false;
  bool finished_ = false;
};

}  // namespace dax::platform
