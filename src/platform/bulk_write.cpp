#include "platform/bulk_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "util/os_error.hpp"

namespace dax::platform {
namespace {

constexpr std::size_t kAlignment = 4096;

Error write_error(const std::string& path, int code) {
  const Error system = os_error(code != 0 ? code : EIO);
  return Error(fmt::format("could not write {}: {}", path, system.message()), system.kind(), system.fault());
}

bool set_direct(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// One write of `size` bytes; how many went, or -1 with errno.
ssize_t write_once(int fd, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

Status write_through_cache(int fd, const std::string& path, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write_once(fd, data, size);
    if (n < 0) return write_error(path, errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return success();
}

// Asks the kernel to read the written file into the cache, in the pieces
// it takes such a request for at a time.
void read_back(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  constexpr off_t kPiece = off_t{2} << 20;
  for (off_t at = 0; at < end; at += kPiece) {
    if (::posix_fadvise(fd, at, kPiece, POSIX_FADV_WILLNEED) != 0) return;
  }
}

}  // namespace

void BulkWrites::FreeAligned::operator()(char* p) const { std::free(p); }

BulkWrites::BulkWrites() = default;
BulkWrites::~BulkWrites() = default;

Status BulkWrites::put(int fd, const std::string& path, std::string_view bytes) {
  if (finished_) return write_through_cache(fd, path, bytes.data(), bytes.size());
  while (!bytes.empty()) {
    if (!chunk_) {
      // Held only while a file is written; a file that fits in one chunk
      // still takes it, since its size is not known in advance.
      chunk_.reset(static_cast<char*>(std::aligned_alloc(kAlignment, kChunk)));
      if (!chunk_) throw std::bad_alloc();
    }
    const std::size_t n = std::min(kChunk - held_, bytes.size());
    std::memcpy(chunk_.get() + held_, bytes.data(), n);
    held_ += n;
    bytes.remove_prefix(n);
    if (held_ == kChunk) {
      DAX_TRY_STATUS(write_held(fd, path, kChunk));
      held_ = 0;
    }
  }
  return success();
}

// Writes the first `size` bytes held, a multiple of kAlignment: past the
// cache while the file system takes it, and through the cache from the first
// refusal or short write on, since the file's end is then no longer aligned.
Status BulkWrites::write_held(int fd, const std::string& path, std::size_t size) {
  if (!tried_direct_) {
    tried_direct_ = true;
    direct_ = set_direct(fd, true);
  }
  const char* data = chunk_.get();
  if (direct_) {
    const ssize_t n = write_once(fd, data, size);
    if (n == static_cast<ssize_t>(size)) {
      went_direct_ = true;
      return success();
    }
    if (n < 0 && errno != EINVAL) return write_error(path, errno);
    direct_ = false;
    if (!set_direct(fd, false)) return write_error(path, errno);
    if (n > 0) {
      went_direct_ = true;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  return write_through_cache(fd, path, data, size);
}

Status BulkWrites::finish(int fd, const std::string& path) {
  if (finished_) return success();
  finished_ = true;
  const std::size_t aligned = direct_ ? held_ / kAlignment * kAlignment : 0;
  if (aligned > 0) DAX_TRY_STATUS(write_held(fd, path, aligned));
  if (direct_) {
    direct_ = false;
    if (!set_direct(fd, false)) return write_error(path, errno);
  }
  Status rest = write_through_cache(fd, path, chunk_.get() + aligned, held_ - aligned);
  held_ = 0;
  chunk_.reset();
  // The file's next readers (the next save, other programs) would meet it on
  // the disk; a read back costs the processor little beside a copy in.
  if (rest.ok() && went_direct_) read_back(fd);
  return rest;
}

}  // namespace dax::platform
