#include "chain/storage.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/files.hpp"

namespace dax {

namespace {

std::mutex& storage_mutex() {
  static std::mutex lock;
  return lock;
}

thread_local bool storage_held_here = false;

constexpr std::string_view kLockFile = "storage.lock";

// The lock file (device, inode) whose StorageHold this thread holds: the
// file, not its directory's name, is what a second lock would wait on.
using LockIdentity = std::pair<std::uint64_t, std::uint64_t>;
thread_local std::optional<LockIdentity> held_lock_here;

std::optional<LockIdentity> identity_of(const Result<platform::FileStatus>& status) {
  if (!status.ok()) return std::nullopt;
  return LockIdentity{status->device, status->inode};
}

// Whether this thread's StorageHold already holds the lock of `dir`: taking
// it again on another descriptor would wait for this very thread.
bool directory_held_here(const std::string& dir) {
  return held_lock_here.has_value() &&
         identity_of(platform::file_status(data_file_path(dir, kLockFile))) == held_lock_here;
}

// The file lock of this process's StorageHold while one lives (there is at
// most one: the storage lock is the process's), and the side-file writes of
// other threads under way under it.
struct LentFileLock {
  std::mutex lock;
  std::condition_variable idle;
  std::optional<LockIdentity> held;
  std::size_t writes = 0;
};

LentFileLock& lent_file_lock() {
  static LentFileLock lent;
  return lent;
}

// Side-file writes that go ahead under a lent lock, one at a time: they may
// share a temporary file's name, which the lock would have kept apart.
std::mutex& lent_writes_mutex() {
  static std::mutex lock;
  return lock;
}

// A side-file write counted under the lent lock of `dir`, when there is one.
class LentWrite {
 public:
  explicit LentWrite(const std::string& dir) {
    LentFileLock& lent = lent_file_lock();
    std::lock_guard guard(lent.lock);
    if (!lent.held || identity_of(platform::file_status(data_file_path(dir, kLockFile))) != lent.held) return;
    ++lent.writes;
    counted_ = true;
  }
  ~LentWrite() {
    if (!counted_) return;
    LentFileLock& lent = lent_file_lock();
    std::lock_guard guard(lent.lock);
    if (--lent.writes == 0) lent.idle.notify_all();
  }
  LentWrite(const LentWrite&) = delete;
  LentWrite& operator=(const LentWrite&) = delete;
  [[nodiscard]] bool counted() const { return counted_; }

 private:
  bool counted_ = false;
};

}  // namespace

StorageHold::LentLock::~LentLock() {
  if (!lent_) return;
  LentFileLock& lent = lent_file_lock();
  std::unique_lock guard(lent.lock);
  lent.idle.wait(guard, [&] { return lent.writes == 0; });
  lent.held.reset();
}

StorageLock::StorageLock() {
  storage_mutex().lock();
  storage_held_here = true;
}

StorageLock::StorageLock(StorageLock&& other) noexcept : owns_(other.owns_) { other.owns_ = false; }

StorageLock::~StorageLock() {
  if (!owns_) return;
  storage_held_here = false;
  held_lock_here.reset();
  storage_mutex().unlock();
}

bool storage_lock_held_here() { return storage_held_here; }

std::string temporary_path_for(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start || dot == name_start) return path + ".tmp";
  return path.substr(0, dot) + ".tmp";
}

Status write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode,
                         platform::Durability durability) {
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  if (directory_held_here(dir)) return platform::replace_file(path, temporary_path_for(path), bytes, mode, durability);
  auto lock = DAX_TRY(platform::FileLock::acquire(data_file_path(dir, kLockFile)));
  return platform::replace_file(path, temporary_path_for(path), bytes, mode, durability);
}

Status write_file_atomic_if_changed(const std::string& path, std::string_view bytes) {
  auto current = platform::read_file(path);
  if (current.ok() && current.value() == bytes) return success();
  return write_file_atomic(path, bytes);
}

Status write_side_file_atomic(const std::string& path, std::string_view bytes) {
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  if (directory_held_here(dir)) return write_file_atomic(path, bytes);
  const LentWrite lent(dir);
  if (!lent.counted()) return write_file_atomic(path, bytes);
  std::lock_guard one_at_a_time(lent_writes_mutex());
  return platform::replace_file(path, temporary_path_for(path), bytes, 0644, platform::Durability::Synced);
}

Status write_side_file_atomic_if_changed(const std::string& path, std::string_view bytes) {
  auto current = platform::read_file(path);
  if (current.ok() && current.value() == bytes) return success();
  return write_side_file_atomic(path, bytes);
}

namespace {

std::atomic<platform::Caching> g_chain_document_caching{platform::Caching::WriteThrough};

}  // namespace

void set_chain_document_caching(platform::Caching caching) { g_chain_document_caching.store(caching); }

platform::Caching chain_document_caching() { return g_chain_document_caching.load(); }

namespace {

// The kept files are the chain documents.
Status replace_kept(const std::string& path, const platform::WriteContents& contents, unsigned mode) {
  platform::Replaced replaced = DAX_TRY(platform::replace_file_written(
      path, temporary_path_for(path), contents, mode, platform::Durability::Synced, chain_document_caching()));
  if (replaced.unsynced) return std::move(*replaced.unsynced);
  return success();
}

platform::WriteContents all_of(std::string_view bytes) {
  return [bytes](const platform::File& out) { return out.write_all(bytes); };
}

}  // namespace

Result<platform::File> write_file_atomic_kept(const std::string& path, std::string_view bytes, unsigned mode) {
  return write_file_atomic_kept(path, all_of(bytes), mode);
}

Result<platform::File> write_file_atomic_kept(const std::string& path, const platform::WriteContents& contents,
                                              unsigned mode) {
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  if (!directory_held_here(dir)) {
    auto lock = DAX_TRY(platform::FileLock::acquire(data_file_path(dir, kLockFile)));
    DAX_TRY_STATUS(replace_kept(path, contents, mode));
    return platform::File::open_for_reading(path);
  }
  DAX_TRY_STATUS(replace_kept(path, contents, mode));
  return platform::File::open_for_reading(path);
}

namespace {

// create_data_directory, telling whether the directory was missing.
Status make_data_directory(const std::string& data_dir, bool& missing) {
  missing = false;
  const bool existed = DAX_TRY(platform::path_exists(data_dir));
  missing = !existed;
  DAX_TRY_STATUS(platform::create_directories(data_dir, 0700));
  if (existed) return success();
  // A new directory is an entry of its parent: synced, so that the files
  // saved into it are not lost with the directory to a crash.
  std::string dir = data_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string parent = platform::parent_directory(dir);
  return platform::sync_directory(parent.empty() ? "." : parent);
}

}  // namespace

Result<StorageHold> StorageHold::acquire(const std::string& data_dir) {
  StorageLock guard;
  bool missing = false;
  Status made = make_data_directory(data_dir, missing);
  // A directory that was missing and could not be made whole is no place to
  // save into.
  if (!made.ok() && missing) return std::move(made).error();
  Result<platform::FileLock> file = platform::FileLock::acquire(data_file_path(data_dir, kLockFile));
  if (!file.ok()) return made.ok() ? std::move(file).error() : std::move(made).error();
  held_lock_here = identity_of(file->status());
  bool lent = false;
  if (held_lock_here) {
    LentFileLock& lent_lock = lent_file_lock();
    std::lock_guard lent_guard(lent_lock.lock);
    lent_lock.held = held_lock_here;
    lent = true;
  }
  StorageHold hold(std::move(guard), std::move(file).value(), StorageHold::LentLock(lent), data_dir);
  // Its lock file opened in it: the directory is there, whatever its look
  // said. A change saved before this hold must not be reported undone.
  if (!made.ok())
    hold.warnings_.push_back(
        std::move(made).error().context("using " + data_dir + " although it could not be checked"));
  return hold;
}

void StorageHold::check_covers(const std::string& data_dir) const {
  if (data_dir != data_dir_) std::abort();
}

Status StorageHold::write_file(const std::string& path, std::string_view bytes, unsigned mode,
                               platform::Durability durability) const {
  return write_file_with(path, all_of(bytes), mode, durability, platform::Caching::WriteThrough);
}

Status StorageHold::write_file_with(const std::string& path, const platform::WriteContents& contents, unsigned mode,
                                    platform::Durability durability, platform::Caching caching) const {
  platform::Replaced replaced =
      DAX_TRY(platform::replace_file_written(path, temporary_path_for(path), contents, mode, durability, caching));
  if (replaced.unsynced) {
    warnings_.push_back(std::move(*replaced.unsynced).context("saved " + path + " but could not sync its directory"));
  }
  return success();
}

Result<std::optional<platform::File>> StorageHold::write_file_kept(const std::string& path, std::string_view bytes,
                                                                   unsigned mode) const {
  return write_file_kept(path, all_of(bytes), mode);
}

Result<std::optional<platform::File>> StorageHold::write_file_kept(const std::string& path,
                                                                   const platform::WriteContents& contents,
                                                                   unsigned mode) const {
  DAX_TRY_STATUS(write_file_with(path, contents, mode, platform::Durability::Synced, chain_document_caching()));
  // The file is in place: the open only spares a later read of it.
  Result<platform::File> opened = platform::File::open_for_reading(path);
  if (opened.ok()) return std::optional<platform::File>(std::move(opened).value());
  warnings_.push_back(std::move(opened).error().context("saved " + path + " but could not open it again"));
  return std::optional<platform::File>();
}

Result<std::optional<DirectoryLock>> DirectoryLock::try_acquire(const std::string& data_dir) {
  std::optional<platform::FileLock> file =
      DAX_TRY(platform::FileLock::try_acquire(data_file_path(data_dir, kLockFile)));
  if (!file) return std::optional<DirectoryLock>();
  return std::optional<DirectoryLock>(DirectoryLock(std::move(*file)));
}

Status create_data_directory(const std::string& data_dir) {
  bool missing = false;
  return make_data_directory(data_dir, missing);
}

std::string data_file_path(const std::string& data_dir, std::string_view name) {
  if (data_dir.empty()) return std::string(name);
  if (data_dir.back() == '/') return data_dir + std::string(name);
  return data_dir + "/" + std::string(name);
}

}  // namespace dax
