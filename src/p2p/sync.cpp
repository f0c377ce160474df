#include "p2p/sync.hpp"

namespace dax::p2p {

Result<SyncReport> sync_with_peers(const NodeConfig& config, unsigned /*passes*/, std::uint32_t /*pause_ms*/) {
  return sync_round(config);
}

Result<SyncReport> sync_round(const NodeConfig& config) { return finish_sync_report(config, SyncReport{}); }

Result<SyncReport> finish_sync_report(const NodeConfig& /*config*/, SyncReport report) { return report; }

}  // namespace dax::p2p
