// One running copy per base directory. Two copies on one base directory
// would overwrite each other's settings and the second one's node could not
// listen, so a copy that finds the base directory taken does not start.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/platform.hpp"

namespace dax::desktop {

inline constexpr const char* kInstanceLockFile = "data/dax-core.lock";

struct InstanceClaim {
  // Held for the whole run; null when the base directory is another copy's
  // or when the lock file cannot be made (then nothing can be kept anyway).
  std::unique_ptr<HeldLock> lock;
  // Set when another copy runs on this base directory: what to tell the user.
  std::optional<std::string> refusal;
};

// Takes the lock file under the base directory, creating "data" for it.
InstanceClaim claim_base_directory(FileLocks& locks, const ProcessHost& process);

}  // namespace dax::desktop
