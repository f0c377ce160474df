// The node of the shared library, run in the background of the window on a
// thread of its own with its own copy of the configuration, at most once per
// run. The window learns only of its end.
#pragma once

#include "app/desktop_app.hpp"
#include "config/node_config.hpp"

namespace dax::desktop {

void start_embedded_node(DesktopApp& app);

// The thread body: runs the node; sends "Embedded P2P listener stopped: {:#}"
// when it fails.
void embedded_node_thread(const Sender<std::string>& tx, NodeConfig config);

}  // namespace dax::desktop
