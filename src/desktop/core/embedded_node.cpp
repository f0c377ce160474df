#include "core/embedded_node.hpp"

#include <filesystem>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "core/paths.hpp"
#include "p2p/node.hpp"

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;

// Long enough for sessions whose connections were shut down to return.
constexpr std::chrono::milliseconds kNodeThreadsLimit{2000};

// The node's status lines are for a console; the window shows its own state.
class NullBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// The one running embedded node, for the workers of this process.
struct NodeRegistry {
  std::mutex lock;
  std::shared_ptr<p2p::NodeShared> shared;
  std::string data_dir;
  std::string network;
};

NodeRegistry& registry() {
  static NodeRegistry instance;
  return instance;
}

struct RegisteredNode {
  std::shared_ptr<p2p::NodeShared> shared;
  std::string data_dir;
  std::string network;
};

RegisteredNode registered_node() {
  NodeRegistry& r = registry();
  std::lock_guard guard(r.lock);
  return {r.shared, r.data_dir, r.network};
}

void register_node(std::shared_ptr<p2p::NodeShared> shared, const NodeConfig& config) {
  NodeRegistry& r = registry();
  std::lock_guard guard(r.lock);
  r.shared = std::move(shared);
  r.data_dir = config.node.data_dir;
  r.network = config.network.name;
}

void unregister_node(const std::shared_ptr<p2p::NodeShared>& shared) {
  NodeRegistry& r = registry();
  std::lock_guard guard(r.lock);
  if (r.shared != shared) return;
  r.shared.reset();
  r.data_dir.clear();
  r.network.clear();
}

}  // namespace

std::shared_ptr<p2p::NodeShared> embedded_node_state() { return registered_node().shared; }

void hand_to_embedded_node(const NodeConfig& config, const Transaction& tx) {
  const RegisteredNode node = registered_node();
  if (!node.shared || node.network != config.network.name) return;
  if (fs::path(node.data_dir).lexically_normal() != fs::path(config.node.data_dir).lexically_normal()) return;
  (void)node.shared->chain.take_transaction(config, tx);
}

void embedded_node_thread(const Sender<std::string>& tx, NodeConfig config, std::shared_ptr<p2p::NodeShared> shared) {
  NullBuffer sink;
  std::ostream out(&sink);
  register_node(shared, config);
  Status result = p2p::run_p2p_node_until_stopped(std::move(config), shared, out);
  unregister_node(shared);
  // The node's listener and sessions end once it was asked to stop; this
  // thread waits for them, so that none outlives the window's shutdown.
  shared->request_stop();
  (void)shared->wait_for_threads(kNodeThreadsLimit);
  if (!result.ok()) tx.send("Embedded P2P listener stopped: " + result.error().chain());
}

void start_embedded_node(DesktopApp& app) {
  if (app.flags.node_started) return;
  auto config = load_app_config(*app.platform.process, app.prefs.config_path);
  if (!config.ok()) {
    app.messages.alert = "Could not start embedded P2P node: " + config.error().chain();
    return;
  }
  if (!config->p2p.enabled) return;
  auto [tx, rx] = make_channel<std::string>();
  app.node = std::make_shared<p2p::NodeShared>();
  app.platform.threads.spawn([tx = std::move(tx), cfg = std::move(config).value(), shared = app.node]() mutable {
    embedded_node_thread(tx, std::move(cfg), std::move(shared));
  });
  app.channels.node.emplace(std::move(rx));
  app.flags.node_started = true;
  app.messages.status = "Embedded P2P node starting...";
}

}  // namespace dax::desktop
