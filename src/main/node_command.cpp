#include "node_command.hpp"

#include <chrono>
#include <memory>
#include <ostream>

#include "p2p/node/node.hpp"
#include "platform/stop_signals.hpp"

namespace dax {
namespace {

// Sessions whose connections were shut down end at their next read; one that
// is saving the pages it kept back gets the time for that save.
constexpr std::chrono::seconds kStopLimit{10};

}  // namespace

Status cmd_node(const CommandContext& ctx) {
  auto shared = std::make_shared<p2p::NodeShared>();
  // Before the node starts a thread, so that each of them leaves the signals
  // to the watcher.
  platform::StopSignals signals([shared] { shared->request_stop(); });
  Status ran = p2p::run_p2p_node_until_stopped(clone_node_config(ctx.config), shared, ctx.out);
  if (!ran.ok()) return ran;
  // Stopped by a signal: what the node holds that its file lacks is saved
  // before the process ends by that signal.
  Status saved = p2p::finish_stopped_node(ctx.config, *shared, kStopLimit);
  if (!saved.ok()) ctx.err << "p2p node: " << saved.error().chain() << "\n";
  ctx.out.flush();
  ctx.err.flush();
  signals.end_by_received();
  return success();
}

}  // namespace dax
