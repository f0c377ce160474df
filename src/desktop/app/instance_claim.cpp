/*
 * Tries to lock a file under the base directory; when the directory or lock file cannot be made,
 * both fields stay empty and the start is not refused.
 */
#include "app/instance_claim.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"
#include "platform/files.hpp"

namespace dax::desktop {

InstanceClaim claim_base_directory(FileLocks& locks, const ProcessHost& process) {
  const std::string path = resolve_app_path(process, kInstanceLockFile);
  if (!platform::create_directories(platform::parent_directory(path)).ok()) return {};
  Result<std::unique_ptr<HeldLock>> lock = locks.try_lock(path);
  if (!lock.ok()) return {};
  // An ok result with a null pointer means the lock is held elsewhere, unlike an error.
  if (*lock) return {std::move(lock).value(), std::nullopt};
  return {nullptr, fmt::format("DAX Doza is already running on {}. This copy does not start, so that the two do "
                               "not overwrite each other's settings; use the window that is open.",
                               app_base_dir(process))};
}

}  // namespace dax::desktop
