// The self-updater's states and the one message of an update check.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace dax::desktop {

enum class UpdateState : std::uint8_t { Idle, Checking, Ready, Installing, Failed, UpToDate };

struct UpdateNoUpdate {
  std::string identity_key;
  std::string message;
};
struct UpdateReady {
  std::string version;
  std::string installer_path;
  std::string identity_key;
  std::string message;
};
struct UpdateFailed {
  std::string text;
};
using UpdateOutcome = std::variant<UpdateNoUpdate, UpdateReady, UpdateFailed>;

}  // namespace dax::desktop
