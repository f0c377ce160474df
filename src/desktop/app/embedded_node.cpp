/*
 * Loads the configuration on the caller's side, then moves it with the channel's sending end into
 * a new thread and keeps the receiving end in the application.
 */
#include "app/embedded_node.hpp"

#include <ostream>
#include <streambuf>

#include "app/paths.hpp"
#include "p2p/node.hpp"

namespace dax::desktop {
namespace {

// The node's status lines are for a console; the window shows its own state.
class NullBuffer final : public std::streambuf {
 protected:
  // Reporting a value other than end-of-file counts the character as written, so the stream does
  // not go bad while its output is dropped.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

}  // namespace

void embedded_node_thread(const Sender<std::string>& tx, NodeConfig config) {
  NullBuffer sink;
  std::ostream out(&sink);
  Status result = p2p::run_p2p_node(std::move(config), out);
  if (!result.ok()) tx.send("Embedded P2P listener stopped: " + result.error().chain());
}

void start_embedded_node(DesktopApp& app) {
  if (app.node_started) return;
  auto config = load_app_config(app.platform.process, app.prefs.config_path);
  if (!config.ok()) {
    app.alert = "Could not start embedded P2P node: " + config.error().chain();
    return;
  }
  if (!config->p2p.enabled) return;
  auto [tx, rx] = make_channel<std::string>();
  app.platform.threads.spawn(
      [tx = std::move(tx), cfg = std::move(config).value()]() mutable { embedded_node_thread(tx, std::move(cfg)); });
  app.node_rx.emplace(std::move(rx));
  // Set only here, so a failed load or a disabled node leaves a later call free to try again.
  app.node_started = true;
  app.status = "Embedded P2P node starting...";
}

}  // namespace dax::desktop
