/*
 * Publishes the payout address as a small JSON file in the node's data directory. The job loads
 * the configuration to find the directory, creates it if needed, replaces the file and then
 * signals completion.
 */
#include "jobs/miner_identity.hpp"

#include <filesystem>

#include "chain/storage.hpp"
#include "core/paths.hpp"
#include "json/json_writer.hpp"
#include "p2p/peers/node_identity.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace dax::desktop {

std::string identity_document(std::string_view miner_address) {
  std::string out;
  json::Writer writer(out, json::Layout::Indented);
  writer.begin_object();
  writer.key("miner_address");
  writer.string(miner_address);
  writer.end_object();
  return out;
}

void write_miner_identity(const ProcessHost& process, const std::string& config_path, std::string_view payout) {
  auto config = load_app_config(process, config_path);
  if (!config.ok()) return;
  const std::filesystem::path path = std::filesystem::path(config->node.data_dir) / p2p::kNodeIdentityFile;
  // The directory has to exist before the file can be written into it.
  if (!platform::create_directories(path.parent_path().string()).ok()) return;
  // Replaced in one step: a node reading it meets the old address or the new one.
  (void)write_file_atomic(path.string(), identity_document(trim_unicode(payout)));
}

void run_identity_job(const ProcessHost& process, IdentityJob job) {
  write_miner_identity(process, job.config_path, job.payout);
  // Sent even when the write was skipped or failed, so true means only that the attempt is over.
  job.done.send(true);
}

}  // namespace dax::desktop
