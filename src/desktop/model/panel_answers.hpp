// The answers of the mining panel's workers as the window takes them: the
// key buttons' jobs and the file reads before a mining run starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace dax::desktop {

enum class LocalKeyTask { Create, Delete };

// One key job's outcome: the new key's address or the number of keys
// removed, or the error with its causes joined by ": ".
struct LocalKeyAnswer {
  LocalKeyTask task = LocalKeyTask::Create;
  bool ok = false;
  std::string address;
  std::size_t removed = 0;
  std::string error;
};

// What Start Mining reads before the peer gate.
struct MiningGateAnswer {
  // None when the configuration loaded; else its error with causes.
  std::optional<std::string> config_error;
  bool p2p_enabled = false;
  std::string network;
  std::size_t known_peers = 0;  // 0 as well when the candidates cannot be read
};

}  // namespace dax::desktop
