/*
 * Wraps the Linux file calls so that each failure comes back as an Error naming the action and the
 * path, and interrupted reads, writes and locks are retried. Whole-file reads and mappings take
 * the file's status before its contents, which lets a caller judge later whether the file changed.
 * Replacing a file goes through a temporary one: write, optionally sync, close, rename, then sync
 * the directory. File owns a descriptor and may hold bulk writes still pending, which its other
 * operations finish first; FileLock keeps its lock by owning such a File.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/bulk_write.hpp"
#include "util/os_error.hpp"

namespace dax::platform {
namespace {

// An errno of 0 becomes EIO, so a failure is never reported with the code for success.
int last_errno() { return errno != 0 ? errno : EIO; }

// The system's error with what was being done and to which file: "could not
// write /x/chain.tmp: Is a directory (os error 21)". The kind and fault stay
// those of the code.
Error file_error(std::string_view action, std::string_view path, int code) {
  const Error system = os_error(code);
  return Error(fmt::format("could not {} {}: {}", action, path, system.message()), system.kind(), system.fault());
}

// Reads errno, so it must run before any other call that could change it, such as the close of the
// descriptor.
Error last_file_error(std::string_view action, std::string_view path) { return file_error(action, path, last_errno()); }

// write may take fewer bytes than offered: if 4 of 10 are taken, the next call starts at offset 4
// with 6 left. Empty input makes no call and succeeds.
Status write_all(int fd, std::string_view path, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_file_error("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  return success();
}

// The process's file mode creation mask, read without changing it (a
// umask() call would change it for every thread meanwhile). Taken as 022 where
// the kernel does not tell it.
mode_t process_umask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 022;
  unsigned mask = 022;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The value is octal: a line with 0022 gives 022, or 18 in decimal. If no line matches, the
    // default set above stays.
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask & 0777);
}

// A new file is created with `mode` narrowed by the umask. An existing file
// keeps its mode through O_TRUNC, so it is narrowed to the same bound: a
// rewrite never leaves it wider than a new file would be, nor widens it.
int open_for_writing(const std::string& path, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL tells a new file, whose mode the kernel narrows, from an existing one, whose mode has
    // to be checked below.
    const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (created >= 0 || errno != EEXIST) return created;
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;  // removed in between: create it
    if (fd < 0) return fd;
    struct stat st {};
    const mode_t bound = mode & ~process_umask();
    // With mode 0600 and an existing file of 0644, the bits outside the bound are 0044, so the
    // file is set to 0600. An existing 0400 lies within the bound and is left alone.
    if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777 & ~bound) != 0 && ::fchmod(fd, st.st_mode & bound) != 0)) {
      // close may overwrite errno, and the caller builds its message from it.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    return fd;
  }
  errno = ENOENT;
  return -1;
}

Status write_file_impl(const std::string& path, std::string_view bytes, unsigned mode, bool sync) {
  const int fd = open_for_writing(path, static_cast<mode_t>(mode & 07777));
  if (fd < 0) return last_file_error("write", path);
  Status written = write_all(fd, path, bytes);
  if (written.ok() && sync && ::fsync(fd) != 0) written = last_file_error("write", path);
  // The descriptor is closed whatever happened before, but a close error is reported only when
  // nothing failed earlier, so the first cause is kept.
  if (::close(fd) != 0 && written.ok()) written = last_file_error("write", path);
  return written;
}

// Saturates beyond the years 1677 to 2262 that 64-bit nanoseconds cover; a
// writer can set such times, and they must not overflow.
std::int64_t nanoseconds(const struct timespec& t) {
  // 2 s and 5 ns give 2'000'000'005. On overflow the sign of the seconds picks the end of the
  // range to saturate at.
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(t.tv_nsec), &ns))
    return t.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return ns;
}

FileStatus status_of(const struct stat& st) {
  FileStatus out;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::int64_t>(st.st_size);
  out.modified_ns = nanoseconds(st.st_mtim);
  out.changed_ns = nanoseconds(st.st_ctim);
  return out;
}

// The read of an open file. `st` is its status when it is known; otherwise
// the buffer simply grows as it fills.
Status read_open_file(int fd, std::string_view path, const struct stat* st, std::string& out) {
  // A size of 0 is no proof of an empty file: files under /proc report it and still have contents.
  // The buffer then starts at one byte and doubles.
  std::size_t expected = 0;
  if (st != nullptr && st->st_size > 0) expected = static_cast<std::size_t>(st->st_size);
  // Read straight into the buffer; one byte of room beyond the expected size
  // tells whether the file grew in the meantime.
  out.resize(expected + 1);
  std::size_t used = 0;
  for (;;) {
    // For an expected 100 bytes the buffer holds 101: the first read can bring 100, and the next
    // has one byte of room and returns 0 at the end. If the file grew, that byte fills and the
    // buffer doubles to 202.
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = last_file_error("read", path);
      // On failure the caller gets an empty string, never the part read so far.
      out.clear();
      return e;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return success();
}

}  // namespace

Status read_file_into(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_file_error("read", path);
  struct stat st {};
  // The status only serves to size the buffer here, so a failing fstat does not fail the read.
  Status read = read_open_file(fd, path, ::fstat(fd, &st) == 0 ? &st : nullptr, out);
  ::close(fd);
  return read;
}

Result<FileStatus> read_file_with_status(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_file_error("read", path);
  struct stat st {};
  // The status is part of the result, so here a failing fstat is an error. It is taken before the
  // first byte is read, as FileStamp requires: a write during the read then shows up as a
  // difference from the recorded status.
  if (::fstat(fd, &st) != 0) {
    Error e = last_file_error("read", path);
    ::close(fd);
    return e;
  }
  Status read = read_open_file(fd, path, &st, out);
  ::close(fd);
  if (!read.ok()) return read.error();
  return status_of(st);
}

Result<MappedFile> MappedFile::open(const std::string& path, Reading reading) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_file_error("read", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error e = last_file_error("read", path);
    ::close(fd);
    return e;
  }
  const FileStatus status = status_of(st);
  // mmap refuses a length of 0, and pipes or /proc files have no usable size, so these are read
  // into an owned buffer instead.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
    // Read as read_file_with_status reads it, with its errors.
    MappedFile read(nullptr, 0, status);
    Status done = read_open_file(fd, path, &st, read.owned_);
    ::close(fd);
    if (!done.ok()) return done.error();
    // The pointer is taken only after the read, because the buffer may have moved while it grew.
    read.data_ = read.owned_.data();
    read.size_ = read.owned_.size();
    return read;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // MAP_POPULATE brings the pages in during the call when the whole file will be read; otherwise
  // they are loaded on first access.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (reading == Reading::Whole ? MAP_POPULATE : 0), fd, 0);
  if (mapped == MAP_FAILED) {
    Error e = last_file_error("read", path);
    ::close(fd);
    return e;
  }
  ::close(fd);
  // The mapping stays valid after its descriptor is closed.
  MappedFile out(static_cast<const char*>(mapped), size, status);
  // This flag makes the destructor unmap; without it, data_ is taken to point into owned_.
  out.mapped_ = true;
  return out;
}

void MappedFile::fill() const {
  if (!mapped_ || size_ == 0) return;
#ifndef MADV_POPULATE_READ
  constexpr int MADV_POPULATE_READ = 22;  // Linux 5.14
#endif
  void* start = const_cast<char*>(data_);
  // Kernels that do not know MADV_POPULATE_READ reject it, and MADV_WILLNEED then asks for
  // read-ahead without waiting for it. Its result is ignored because it is only a hint: the pages
  // still load on access.
  if (::madvise(start, size_, MADV_POPULATE_READ) != 0) (void)::madvise(start, size_, MADV_WILLNEED);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), status_(other.status_), owned_(std::move(other.owned_)) {
  // A short string keeps its characters inside the string object, so moving it can change their
  // address; the pointer is taken again from the new owner. A mapping's address does not change.
  if (!other.mapped_) data_ = owned_.data();
  mapped_ = other.mapped_;
  // Without this both objects would unmap the same pages.
  other.mapped_ = false;
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile::~MappedFile() {
  if (!mapped_) return;
  // The mapping holds whole pages; unmapping all of them (not just the file's
  // length) lets a race checker forget the last partial page too, where a
  // library loaded later at the same address would otherwise be reported.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages a size of 5000 rounds up to two pages, 8192 bytes.
  const std::size_t length = (size_ + page - 1) / page * page;
  ::munmap(const_cast<char*>(data_), length);
}

Result<FileStatus> file_status(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_file_error("read the status of", path);
  return status_of(st);
}

// Uses the wall clock, the same time base as file times, so FileStamp can compare the two. Read it
// before taking the status that it is to be compared with.
std::int64_t file_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

Result<std::string> read_file(const std::string& path) {
  std::string out;
  DAX_TRY_STATUS(read_file_into(path, out));
  return out;
}

Result<bool> path_exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means that a parent in the path is not a directory, so nothing can exist there. Other
  // failures, such as a denied search, leave the question open and are errors. A dangling symbolic
  // link counts as missing because stat follows links.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return last_file_error("look for", path);
}

Status create_directories(const std::string& path, unsigned mode) {
  if (path.empty()) return success();
  std::size_t pos = 0;
  // Each turn takes a longer prefix: "/a/b" gives "", which is skipped, then "/a", then "/a/b".
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string partial = path.substr(0, next);
    pos = next + 1;
    if (partial.empty() || partial == "." || partial == "..") continue;
    // EEXIST also comes back when the name is a plain file, so the final stat checks that the
    // whole path really is a directory.
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return last_file_error("create directory", partial);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_file_error("create directory", path);
  if (!S_ISDIR(st.st_mode)) return file_error("create directory", path, ENOTDIR);
  return success();
}

Status write_file_synced(const std::string& path, std::string_view bytes, unsigned mode) {
  return write_file_impl(path, bytes, mode, true);
}

Status write_file(const std::string& path, std::string_view bytes, unsigned mode) {
  return write_file_impl(path, bytes, mode, false);
}

Status rename_replacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_file_error("rename", fmt::format("{} to {}", from, to));
  return success();
}

// The kernel checks and renames in one step, so no other process can create the target in between.
// False means that the target exists and both files are as they were.
Result<bool> rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  return last_file_error("rename", fmt::format("{} to {}", from, to));
}

Result<bool> write_new_file(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    // The existing file has not been opened or changed at this point.
    if (errno == EEXIST) return false;
    return last_file_error("write", path);
  }
  Status written = write_all(fd, path, bytes);
  if (written.ok() && ::fsync(fd) != 0) written = last_file_error("write", path);
  if (::close(fd) != 0 && written.ok()) written = last_file_error("write", path);
  if (!written.ok()) {
    ::unlink(path.c_str());  // a torn copy is no copy
    return written.error();
  }
  return true;
}

Status sync_directory(const std::string& path) {
  const std::string directory = path.empty() ? "." : path;
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_file_error("sync directory", directory);
  Status synced = ::fsync(fd) == 0 ? success() : Status(last_file_error("sync directory", directory));
  ::close(fd);
  return synced;
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_file_error("remove", path);
  return success();
}

// "a/b" gives "a", "/a" gives "/", and a bare "a" gives "", which sync_directory takes as the
// current directory.
std::string parent_directory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status set_file_mode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return last_file_error("set the mode of", path);
  return success();
}

Result<File> File::open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_file_error("read", path);
  return File(fd, path);
}

Result<File> File::open_for_writing(const std::string& path, unsigned mode) {
  // The qualifier is needed: inside the class the plain name finds the member function.
  const int fd = platform::open_for_writing(path, static_cast<mode_t>(mode & 07777));
  if (fd < 0) return last_file_error("write", path);
  return File(fd, path);
}

Result<File> File::open_for_bulk_writing(const std::string& path, unsigned mode) {
  File file = DAX_TRY(open_for_writing(path, mode));
  // Having this object is what switches write_all to BulkWrites and gives finish_writes something
  // to do.
  file.bulk_ = std::make_unique<BulkWrites>();
  return file;
}

File::File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)), bulk_(std::move(other.bulk_)) {
  // A descriptor of -1 marks a file that owns nothing, so only the new owner closes it.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    bulk_ = std::move(other.bulk_);
    other.fd_ = -1;
  }
  return *this;
}

// Completes pending bulk writes and reports their failure; a file opened without them succeeds at
// once. Operations that depend on the written contents call it first.
Status File::finish_writes() const {
  if (bulk_) return bulk_->finish(fd_, path_);
  return success();
}

// A destructor cannot report a failure, so a writer that needs to know the outcome calls close()
// first.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// May return fewer bytes than the buffer holds; for a buffer that is not empty, 0 means the end of
// the file.
Result<std::size_t> File::read(std::span<std::uint8_t> buffer) const {
  DAX_TRY_STATUS(finish_writes());
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_file_error("read", path_);
  }
}

Status File::write_all(std::string_view bytes) const {
  if (bulk_) return bulk_->put(fd_, path_, bytes);
  return platform::write_all(fd_, path_, bytes);
}

Status File::sync() const {
  DAX_TRY_STATUS(finish_writes());
  if (::fsync(fd_) != 0) return last_file_error("write", path_);
  return success();
}

Result<FileStatus> File::status() const {
  DAX_TRY_STATUS(finish_writes());
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_file_error("read the status of", path_);
  return status_of(st);
}

Result<std::optional<FileStatus>> File::stamp_precise_modification_time() const {
  DAX_TRY_STATUS(finish_writes());
  struct timespec fine {};
  struct timespec coarse {};
  ::clock_gettime(CLOCK_REALTIME, &fine);
  ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
  // The kernel may stamp files from the coarse clock, which lags behind the fine one. Taking at
  // least one nanosecond more than the coarse reading puts the stamp past a time just given from
  // that clock.
  std::int64_t stamp = std::max(nanoseconds(fine), nanoseconds(coarse) + 1);
  // UTIME_OMIT leaves the access time alone. A stamp of 7'000'000'123 splits into 7 s and 123 ns.
  struct timespec times[2] = {{0, UTIME_OMIT}, {stamp / 1'000'000'000, stamp % 1'000'000'000}};
  if (::futimens(fd_, times) != 0) return last_file_error("set the times of", path_);
  const FileStatus after = DAX_TRY(status());
  // A file system with coarser times rounds the stamp: one that keeps whole seconds stores 7 s for
  // 7.3 s. The empty result says that the precise time did not hold.
  if (after.modified_ns != stamp) return std::optional<FileStatus>();
  return std::optional<FileStatus>(after);
}

Status File::close() {
  Status finished = finish_writes();
  bulk_.reset();
  const int fd = fd_;
  // Cleared before the close, so the destructor does not close the number again, even when the
  // close fails; by then it could belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return last_file_error("close", path_);
  return finished;
}

Result<FileLock> FileLock::acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return last_file_error("lock", path);
  // Waits until the lock is free. The lock belongs to this open file and ends when the returned
  // owner closes it; the lock file itself stays on disk.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Error e = last_file_error("lock", path);
    ::close(fd);
    return e;
  }
  return FileLock(File(fd, path));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return last_file_error("lock", path);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Noted before the error is built and the descriptor closed, since either could change errno.
    // An empty optional means that the lock is held through another opening of the file, which may
    // be in this same process.
    const bool held_elsewhere = errno == EWOULDBLOCK;
    Error e = last_file_error("lock", path);
    ::close(fd);
    if (held_elsewhere) return std::optional<FileLock>();
    return e;
  }
  return std::optional<FileLock>(FileLock(File(fd, path)));
}

namespace {

Status write_temporary(const std::string& temporary, const WriteContents& contents, unsigned mode, bool synced,
                       Caching caching) {
  File out = DAX_TRY(caching == Caching::Bulk ? File::open_for_bulk_writing(temporary, mode)
                                              : File::open_for_writing(temporary, mode));
  DAX_TRY_STATUS(contents(out));
  // Syncing before the rename keeps a crash from leaving the final name on contents that never
  // reached the disk.
  if (synced) DAX_TRY_STATUS(out.sync());
  return out.close();
}

}  // namespace

Result<Replaced> replace_file_written(const std::string& path, const std::string& temporary,
                                      const WriteContents& contents, unsigned mode, Durability durability,
                                      Caching caching) {
  const bool synced = durability == Durability::Synced;
  Status replaced;
  // The contents callback is the caller's code and may throw; the temporary file is removed before
  // the exception goes on.
  try {
    replaced = write_temporary(temporary, contents, mode, synced, caching);
  } catch (...) {
    (void)::unlink(temporary.c_str());
    throw;
  }
  // The rename swaps the name in one step, so readers of the path see either the old contents or
  // the complete new ones. Both paths must be on the same file system.
  if (replaced.ok()) replaced = rename_replacing(temporary, path);
  if (!replaced.ok()) {
    // A partial temporary file on a full disk would keep it full for every
    // later write.
    (void)::unlink(temporary.c_str());
    return replaced.error();
  }
  if (!synced) return Replaced{};
  const std::string dir = parent_directory(path);
  // The rename itself is durable only once the directory is synced.
  Status dir_synced = sync_directory(dir.empty() ? "." : dir);
  if (dir_synced.ok()) return Replaced{};
  // The new contents are already in place, so a failed directory sync is handed back as a warning
  // inside a successful result.
  return Replaced{std::move(dir_synced).error()};
}

Result<Replaced> replace_file_with_warning(const std::string& path, const std::string& temporary,
                                           std::string_view bytes, unsigned mode, Durability durability) {
  return replace_file_written(
      path, temporary, [bytes](const File& out) { return out.write_all(bytes); }, mode, durability);
}

Status replace_file(const std::string& path, const std::string& temporary, std::string_view bytes, unsigned mode,
                    Durability durability) {
  Replaced replaced = DAX_TRY(replace_file_with_warning(path, temporary, bytes, mode, durability));
  // Callers of this form get the warning as an error, so an error here does not prove that the old
  // contents are still there.
  if (replaced.unsynced) return std::move(*replaced.unsynced);
  return success();
}

}  // namespace dax::platform
