// Files and directories on the operating system, with errors as values that
// name the operation and the path ("could not write <path>: <description>
// (os error N)").
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace dax::platform {

class BulkWrites;

// The whole file as bytes (no check of its encoding).
Result<std::string> read_file(const std::string& path);

// The whole file into `out`, replacing its contents. Reusing one buffer for
// large files saves the page faults of fresh memory on every read.
Status read_file_into(const std::string& path, std::string& out);

// What the file system says of a file: which file it is (device, inode), its
// size, and when its contents (modification) and its status (change) last
// changed, in nanoseconds since 1970. A writer can set the modification time,
// never the change time.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// The status of the file at `path` (links followed).
Result<FileStatus> file_status(const std::string& path);

// read_file_into, giving the status of the file read, taken on the open file
// before its first byte is read.
Result<FileStatus> read_file_with_status(const std::string& path, std::string& out);

// A file's bytes mapped read-only in one step, with its status taken on the
// open file before the mapping: a large file is read without a copy or a
// zeroed buffer. The file must not be cut short in place while it is mapped
// (every writer of the data directory replaces files by rename).
class MappedFile {
 public:
  // Whether the mapping is filled whole at once, for a reader of every
  // byte, or page by page as it is read, for one that may look at a few
  // places only (and need not wait for pages still being read in).
  enum class Reading { Whole, InPlaces };
  static Result<MappedFile> open(const std::string& path, Reading reading = Reading::Whole);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  [[nodiscard]] std::string_view bytes() const { return {data_, size_}; }
  [[nodiscard]] const FileStatus& status() const { return status_; }
  // Fills a mapping opened InPlaces whole, as Whole would have; a hint only.
  void fill() const;

 private:
  MappedFile(const char* data, std::size_t size, FileStatus status) : data_(data), size_(size), status_(status) {}
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  FileStatus status_;
  bool mapped_ = false;
  std::string owned_;  // the bytes of a file that is not mapped
};

// The wall clock the kernel stamps file times from, in nanoseconds since 1970.
std::int64_t file_clock_ns();

// Whether a file or directory exists; other failures than absence are errors.
Result<bool> path_exists(const std::string& path);

// Creates the directory with every missing parent; new directories get `mode`.
Status create_directories(const std::string& path, unsigned mode = 0777);

// Modes: a new file gets `mode` narrowed by the process umask; an existing
// file is truncated and narrowed to the same bound, never widened. The
// default is writable by the owner only.
inline constexpr unsigned kDefaultFileMode = 0644;

// Writes `bytes` to `path` (created or truncated) and flushes it to the disk
// before returning.
Status write_file_synced(const std::string& path, std::string_view bytes, unsigned mode = kDefaultFileMode);

// Writes `bytes` to `path` (created or truncated), without syncing.
Status write_file(const std::string& path, std::string_view bytes, unsigned mode = kDefaultFileMode);

// Renames in one step, replacing an existing target.
Status rename_replacing(const std::string& from, const std::string& to);

// Renames in one step unless `to` exists: false then, and nothing changes.
Result<bool> rename_no_replace(const std::string& from, const std::string& to);

// Creates `path` (mode narrowed by the umask) holding `bytes`, flushed to the
// disk; false, and nothing written, when the name exists already.
Result<bool> write_new_file(const std::string& path, std::string_view bytes, unsigned mode);

// Whether a replaced file is on the disk when the replacement returns, or may
// be lost to a crash of the machine (old contents, or an empty file, then).
enum class Durability { Synced, Unsynced };

// Replaces `path` in one step: `bytes` go to `temporary` (synced), which is
// renamed over `path`; then the directory is synced. Unsynced leaves out both
// syncs; readers still meet the old file or the new one, never a torn one. A
// failure leaves the old file whole and removes the temporary file. The new
// file's mode is the temporary's (see above), whatever the old file's was.
Status replace_file(const std::string& path, const std::string& temporary, std::string_view bytes,
                    unsigned mode = kDefaultFileMode, Durability durability = Durability::Synced);

// A replacement whose new file is in place. `unsynced` is the failure of the
// directory's sync after the rename, when it failed: readers meet the new
// file, but a crash of the machine may still bring the old one back.
struct Replaced {
  std::optional<Error> unsynced;
};

// replace_file, giving a failed directory sync after the rename as a warning
// beside the replacement instead of as its failure.
Result<Replaced> replace_file_with_warning(const std::string& path, const std::string& temporary,
                                           std::string_view bytes, unsigned mode = kDefaultFileMode,
                                           Durability durability = Durability::Synced);

// Flushes a directory's entries (a rename inside it) to the disk.
Status sync_directory(const std::string& path);

Status remove_file(const std::string& path);

// The directory part of a path ("" when it has none).
std::string parent_directory(const std::string& path);

// Sets the file's permission bits to exactly `mode`.
Status set_file_mode(const std::string& path, unsigned mode);

// An open file read or written piece by piece, for contents too large to
// hold whole; closed when the value is destroyed.
class File {
 public:
  static Result<File> open_for_reading(const std::string& path);
  // Created or truncated, with the mode write_file gives it.
  static Result<File> open_for_writing(const std::string& path, unsigned mode = kDefaultFileMode);
  // The same, for a file that may be large: its writes go in whole chunks
  // past the page cache (platform/bulk_write.hpp), held until a chunk fills
  // or the file is next looked at, synced, stamped or closed.
  static Result<File> open_for_bulk_writing(const std::string& path, unsigned mode = kDefaultFileMode);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // One read into `buffer`; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) const;
  // All of `bytes`, in as many writes as it takes.
  Status write_all(std::string_view bytes) const;
  // Flushes what was written to the disk.
  Status sync() const;
  // Closes now, so that a failing close is seen.
  Status close();
  // The status of the open file, whatever its name now points at.
  [[nodiscard]] Result<FileStatus> status() const;
  // Sets the modification time to the wall clock at full precision, past the
  // kernel's stamp of the current tick, so that any later write to the file
  // leaves another time even within this tick. Gives the status after it, or
  // nothing when the file system keeps coarser times.
  [[nodiscard]] Result<std::optional<FileStatus>> stamp_precise_modification_time() const;

 private:
  friend class FileLock;
  File(int fd, std::string path);
  // Writes what bulk writing still holds.
  Status finish_writes() const;
  int fd_ = -1;
  std::string path_;  // named in its errors
  std::unique_ptr<BulkWrites> bulk_;
};

// Writes a file's contents piece by piece into `out`, for contents too large
// to build whole before they are written.
using WriteContents = std::function<Status(const File& out)>;

// Whether a replacement's bytes go through the page cache as they are
// written, or in bulk past it (File::open_for_bulk_writing), read back into
// it after: for a file far larger than what a reader looks at whole.
enum class Caching { WriteThrough, Bulk };

// replace_file_with_warning, with the contents written by `contents`. When
// it fails or throws, the temporary file is removed and the old file stays.
Result<Replaced> replace_file_written(const std::string& path, const std::string& temporary,
                                      const WriteContents& contents, unsigned mode = kDefaultFileMode,
                                      Durability durability = Durability::Synced,
                                      Caching caching = Caching::WriteThrough);

// An exclusive advisory lock on a file, shared by every process on the
// machine that locks the same file; released when the value is destroyed.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::string& path);
  // Without waiting: none while another holder has the lock.
  static Result<std::optional<FileLock>> try_acquire(const std::string& path);

  // The status of the locked file, whatever its name now points at.
  [[nodiscard]] Result<FileStatus> status() const { return file_.status(); }

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  File file_;  // closing it releases the lock
};

}  // namespace dax::platform
