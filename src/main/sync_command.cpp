/*
 * Runs one synchronisation with fixed pass and pause settings and turns the resulting counters
 * into JSON text. The text is built apart from the command, so it can be produced from a report
 * without contacting a peer.
 */
#include "sync_command.hpp"

#include <ostream>

#include "json/json_writer.hpp"

namespace dax {
namespace {

constexpr unsigned kSyncPasses = 4;
constexpr std::uint32_t kSyncPauseMs = 350;

}  // namespace

std::string sync_report_json(const p2p::SyncReport& report) {
  std::string out;
  // The writer fills `out` call by call, so each key must be followed directly by its value and
  // the object closed before `out` is returned.
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.key("peers_contacted");
  w.u64(report.peers_contacted);
  w.key("peer_errors");
  w.u64(report.peer_errors);
  w.key("best_peer_height");
  w.u64(report.best_peer_height);
  w.key("chains_adopted");
  w.u64(report.chains_adopted);
  w.key("blocks_connected");
  w.u64(report.blocks_connected);
  w.key("txs_accepted");
  w.u64(report.txs_accepted);
  w.key("height");
  w.u64(report.height);
  w.key("tip_hash");
  w.string(report.tip_hash);
  w.end_object();
  return out;
}

Status cmd_sync(const CommandContext& ctx) {
  const p2p::SyncReport report = DAX_TRY(p2p::sync_with_peers(ctx.config, kSyncPasses, kSyncPauseMs));
  ctx.out << sync_report_json(report) << "\n";
  return success();
}

}  // namespace dax
