// "node-identity.json": the payout address published for the node, written
// from the window's text by a worker (or at start-up, before the node runs).
#pragma once

#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/platform.hpp"

namespace dax::desktop {

// The file's text: indented JSON with the one member "miner_address".
std::string identity_document(std::string_view miner_address);

// Writes the file for the trimmed address into the configuration's data
// directory; a configuration that cannot be loaded or a file that cannot be
// written is skipped without a word.
void write_miner_identity(const ProcessHost& process, const std::string& config_path, std::string_view payout);

struct IdentityJob {
  Sender<bool> done;  // sent once the write was tried
  std::string config_path;
  std::string payout;
};

void run_identity_job(const ProcessHost& process, IdentityJob job);

}  // namespace dax::desktop
