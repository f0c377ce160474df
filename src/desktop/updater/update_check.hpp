// One update check, as it runs on its own thread: ask the update address
// whether a newer release exists, download and verify its installer, and
// report one outcome. Nothing here touches the application object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "model/updates.hpp"
#include "updater/transport.hpp"
#include "updater/update_trust.hpp"

namespace dax::desktop {

// Most a manifest, a statement and an installer may weigh.
inline constexpr std::size_t kManifestLimit = std::size_t{1} << 20;
inline constexpr std::size_t kStatementLimit = std::size_t{16} << 10;
inline constexpr std::uint64_t kInstallerLimit = std::uint64_t{1} << 30;

// The release that was ready when the check began.
struct ReadyRelease {
  std::string version;
  std::string installer_path;
};

struct UpdateJob {
  Sender<UpdateOutcome> result;
  std::string update_url;  // trimmed
  std::string running_version;
  std::string last_identity_key;
  std::string installer_path;  // resolved against the base directory
  std::optional<ReadyRelease> ready;
  UpdateTrust trust;
  std::shared_ptr<UpdateTransport> transport;
};

// Manifest mode when the address ends in ".json", else header mode; every
// error becomes Failed with its chain of causes.
UpdateOutcome run_update_check(const UpdateJob& job);

// Runs the check and sends its outcome; a dropped receiver is ignored.
void update_check_thread(const UpdateJob& job);

}  // namespace dax::desktop
