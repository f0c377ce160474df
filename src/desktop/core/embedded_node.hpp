// The node of the shared library, run in the background of the window on a
// thread of its own with its own copy of the configuration, at most once per
// run. The window learns only of its end; the send and registration workers
// hand it the transactions they store, so that its next write-back of
// "chain.json" keeps them.
#pragma once

#include <memory>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "core/desktop_app.hpp"
#include "p2p/node_shared.hpp"

namespace dax::desktop {

void start_embedded_node(DesktopApp& app);

// The thread body: runs the node on `shared` until its stop is asked, waits
// for the node's own threads, and sends "Embedded P2P listener stopped: {:#}"
// when the node failed.
void embedded_node_thread(const Sender<std::string>& tx, NodeConfig config,
                          std::shared_ptr<p2p::NodeShared> shared = std::make_shared<p2p::NodeShared>());

// The running embedded node's shared state; none before the node thread
// starts and after its node ended.
std::shared_ptr<p2p::NodeShared> embedded_node_state();

// Hands `tx`, already stored in "chain.json", to the embedded node's
// in-memory mempool (SharedChain::take_transaction) when the node runs on
// `config`'s data directory; a refusal (already there, or the node's chain
// differs) is left to the node's own reload of the file. Call it once the
// storage hold of the save has ended: the node takes the storage lock under
// its chain lock, never the other way round.
void hand_to_embedded_node(const NodeConfig& config, const Transaction& tx);

}  // namespace dax::desktop
