#include "core/embedded_node.hpp"

#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "core/paths.hpp"
#include "p2p/node/node.hpp"
#include "p2p/state/node_shared.hpp"

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;

// Long enough for sessions whose connections were shut down to return.
constexpr std::chrono::milliseconds kNodeThreadsLimit{2000};

// The node's status lines are for a console; the window shows its own state.
class DiscardingBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

}  // namespace

EmbeddedNode::EmbeddedNode(std::shared_ptr<p2p::NodeShared> shared, const NodeConfig& config)
    : shared_(shared ? std::move(shared) : std::make_shared<p2p::NodeShared>()),
      data_dir_(config.node.data_dir),
      network_(config.network.name) {}

void EmbeddedNode::stop() { shared_->request_stop(); }

void EmbeddedNode::take_transaction(const NodeConfig& config, const Transaction& tx) const {
  if (ended_.load() || network_ != config.network.name) return;
  if (fs::path(data_dir_).lexically_normal() != fs::path(config.node.data_dir).lexically_normal()) return;
  (void)shared_->chain.take_transaction(config, tx);
}

void EmbeddedNode::run(const Sender<std::string>& tx, NodeConfig config) {
  DiscardingBuffer sink;
  std::ostream out(&sink);
  p2p::NodeOptions options;
  options.on_listening = [this] { listening_.store(true); };
  Status result = p2p::run_p2p_node_until_stopped(std::move(config), shared_, out, options);
  // A worker still holding the handle hands nothing to a node that is gone.
  ended_.store(true);
  listening_.store(false);
  // The node's listener and sessions end once it was asked to stop; this
  // thread waits for them, so that none outlives the window's shutdown.
  shared_->request_stop();
  (void)shared_->wait_for_threads(kNodeThreadsLimit);
  if (!result.ok()) tx.send("Embedded P2P listener stopped: " + result.error().chain());
}

void embedded_node_thread(const Sender<std::string>& tx, NodeConfig config, std::shared_ptr<p2p::NodeShared> shared) {
  EmbeddedNode node(std::move(shared), config);
  node.run(tx, std::move(config));
}

std::shared_ptr<const TransactionSink> node_transaction_sink(const DesktopApp& app) { return app.node; }

void start_embedded_node(DesktopApp& app) {
  if (app.flags.node_started) return;
  auto config = load_app_config(*app.platform.process, app.prefs.config_path);
  if (!config.ok()) {
    app.messages.alert = "Could not start embedded P2P node: " + config.error().chain();
    return;
  }
  if (!config->p2p.enabled) return;
  auto [tx, rx] = make_channel<std::string>();
  app.node = std::make_shared<EmbeddedNode>(nullptr, config.value());
  app.platform.threads.spawn("dax-node", [tx = std::move(tx), cfg = std::move(config).value(),
                                          node = app.node]() mutable { node->run(tx, std::move(cfg)); });
  app.channels.node.emplace(std::move(rx));
  app.flags.node_started = true;
  app.messages.status = kNodeStartingStatus;
}

}  // namespace dax::desktop
