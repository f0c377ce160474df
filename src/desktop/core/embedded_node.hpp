// The node of the shared library, run in the background of the window on a
// thread of its own with its own copy of the configuration, at most once per
// run. The window holds an `EmbeddedNode` handle: it can stop the node, hand
// it a transaction and ask whether it listens, nothing more. The send and
// registration workers are given a share of the handle in their jobs and hand
// it the transactions they store, so that its next write-back of "chain.json"
// keeps them; a node that has ended takes none.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "core/desktop_app.hpp"
#include "core/transaction_sink.hpp"

namespace dax::p2p {
class NodeShared;
}

namespace dax::desktop {

class EmbeddedNode final : public TransactionSink {
 public:
  // A handle of the node that runs (or will run) on `shared` with `config`.
  EmbeddedNode(std::shared_ptr<p2p::NodeShared> shared, const NodeConfig& config);

  // Asks the node to end; its thread then waits for the node's own threads.
  void stop();
  // The node has loaded its chain and its listener runs.
  [[nodiscard]] bool listening() const { return listening_.load(); }
  // Hands `tx`, already stored in "chain.json", to the node's in-memory
  // mempool when the node runs on `config`'s data directory; a refusal
  // (already there, or the node's chain differs) is left to the node's own
  // reload of the file, and a node that has ended takes nothing. Call it once
  // the storage hold of the save has ended: the node takes the storage lock
  // under its chain lock.
  void take_transaction(const NodeConfig& config, const Transaction& tx) const override;

  // The thread body: runs the node until its stop is asked, waits for the
  // node's own threads, and sends "Embedded P2P listener stopped: {:#}" when
  // the node failed.
  void run(const Sender<std::string>& tx, NodeConfig config);

 private:
  std::shared_ptr<p2p::NodeShared> shared_;
  std::string data_dir_;
  std::string network_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> ended_{false};
};

void start_embedded_node(DesktopApp& app);

// The thread body over a node state of the caller's (tests).
void embedded_node_thread(const Sender<std::string>& tx, NodeConfig config,
                          std::shared_ptr<p2p::NodeShared> shared = nullptr);

}  // namespace dax::desktop
