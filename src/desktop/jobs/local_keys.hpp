// The mining panel's key buttons as worker jobs: a local mining key added to
// "wallet.json", or every local key removed from it. Each loads the
// configuration and the files it needs itself and sends one answer.
#pragma once

#include <cstddef>
#include <string>

#include "core/channel.hpp"
#include "core/platform.hpp"
#include "model/panel_answers.hpp"
#include "util/error.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::desktop {

inline constexpr const char* kLocalKeyLabel = "gui-miner";

struct LocalKeyJob {
  Sender<LocalKeyAnswer> tx;
  LocalKeyTask task = LocalKeyTask::Create;
  std::string config_path;
};

// A key labelled "gui-miner" at the chain's tip height joins the wallet,
// loaded and saved under one storage hold so that a key another writer adds
// meanwhile stays.
Result<WalletKey> add_local_mining_key(const ProcessHost& process, const std::string& config_path);

// "wallet.json" rewritten without keys and without a default key; gives the
// number of keys removed.
Result<std::size_t> remove_local_keys(const ProcessHost& process, const std::string& config_path);

// The thread body: runs the job's task and sends its answer.
void run_local_key_job(const ProcessHost& process, LocalKeyJob job);

}  // namespace dax::desktop
