/*
 * Adds or removes wallet keys on a worker and answers with the new address, the number removed or
 * an error text. Both operations load the wallet, change it in memory and save it while one
 * storage hold lasts, so the hold must be acquired before the load and live until after the save.
 */
#include "jobs/local_keys.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "chain/storage.hpp"
#include "core/paths.hpp"
#include "store/chain_store.hpp"
#include "wallet/key_creation.hpp"

namespace dax::desktop {

Result<WalletKey> add_local_mining_key(const ProcessHost& process, const std::string& config_path) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const std::shared_ptr<const ChainState> chain =
      DAX_TRY(load_chain_state_shared(config).context(chain_file_path(config)));
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir));
  WalletFile wallet = DAX_TRY(load_wallet(hold, config).context(wallet_file_path(config)));
  const std::size_t blocks = chain->blocks.size();
  // The tip's height is one less than the block count: 5 blocks give height 4. An empty chain
  // gives 0, since subtracting from an unsigned zero would wrap.
  const auto height = static_cast<std::uint32_t>(blocks == 0 ? 0 : blocks - 1);
  WalletKey key = DAX_TRY(generate_wallet_key(wallet, config, kLocalKeyLabel, height));
  // The key exists only in memory until this succeeds; on failure the caller gets the error and no
  // key.
  DAX_TRY_STATUS(save_wallet(hold, config, wallet));
  return key;
}

Result<std::size_t> remove_local_keys(const ProcessHost& process, const std::string& config_path) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const StorageHold hold = DAX_TRY(StorageHold::acquire(config.node.data_dir));
  WalletFile wallet = DAX_TRY(load_wallet(hold, config).context(wallet_file_path(config)));
  const std::size_t removed = wallet.keys.size();
  wallet.keys.clear();
  // An index kept here would point into the emptied list.
  wallet.default_index.reset();
  DAX_TRY_STATUS(save_wallet(hold, config, wallet));
  return removed;
}

void run_local_key_job(const ProcessHost& process, LocalKeyJob job) {
  LocalKeyAnswer answer;
  answer.task = job.task;
  if (job.task == LocalKeyTask::Create) {
    Result<WalletKey> key = add_local_mining_key(process, job.config_path);
    answer.ok = key.ok();
    if (key.ok()) {
      answer.address = key->address;
    } else {
      answer.error = key.error().chain();
    }
  } else {
    const Result<std::size_t> removed = remove_local_keys(process, job.config_path);
    answer.ok = removed.ok();
    if (removed.ok()) {
      answer.removed = removed.value();
    } else {
      answer.error = removed.error().chain();
    }
  }
  job.tx.send(std::move(answer));
}

}  // namespace dax::desktop
