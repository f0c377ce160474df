#include "chain/storage.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/files.hpp"

namespace dax {

namespace {

std::mutex& storage_mutex() {
  static std::mutex lock;
  return lock;
}

thread_local bool storage_held_here = false;

}  // namespace

StorageLock::StorageLock() {
  storage_mutex().lock();
  storage_held_here = true;
}

StorageLock::StorageLock(StorageLock&& other) noexcept : owns_(other.owns_) { other.owns_ = false; }

StorageLock::~StorageLock() {
  if (!owns_) return;
  storage_held_here = false;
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

namespace {

constexpr std::string_view kLockFile = "storage.lock";

}  // namespace

Status write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode,
                         platform::Durability durability) {
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  auto lock = DAX_TRY(platform::FileLock::acquire(data_file_path(dir, kLockFile)));
  return platform::replace_file(path, temporary_path_for(path), bytes, mode, durability);
}

Result<platform::File> write_file_atomic_kept(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  auto lock = DAX_TRY(platform::FileLock::acquire(data_file_path(dir, kLockFile)));
  DAX_TRY_STATUS(platform::replace_file(path, temporary_path_for(path), bytes, mode));
  return platform::File::open_for_reading(path);
}

Result<StorageHold> StorageHold::acquire(const std::string& data_dir) {
  StorageLock guard;
  DAX_TRY_STATUS(create_data_directory(data_dir));
  platform::FileLock file = DAX_TRY(platform::FileLock::acquire(data_file_path(data_dir, kLockFile)));
  return StorageHold(std::move(guard), std::move(file), data_dir);
}

void StorageHold::check_covers(const std::string& data_dir) const {
  if (data_dir != data_dir_) std::abort();
}

Status StorageHold::write_file(const std::string& path, std::string_view bytes, unsigned mode,
                               platform::Durability durability) const {
  return platform::replace_file(path, temporary_path_for(path), bytes, mode, durability);
}

Result<platform::File> StorageHold::write_file_kept(const std::string& path, std::string_view bytes,
                                                    unsigned mode) const {
  DAX_TRY_STATUS(platform::replace_file(path, temporary_path_for(path), bytes, mode));
  return platform::File::open_for_reading(path);
}

Status create_data_directory(const std::string& data_dir) { return platform::create_directories(data_dir, 0700); }

std::string data_file_path(const std::string& data_dir, std::string_view name) {
  if (data_dir.empty()) return std::string(name);
  if (data_dir.back() == '/') return data_dir + std::string(name);
  return data_dir + "/" + std::string(name);
}

}  // namespace dax
