// The "node" command: the node main loop on the daemon's main thread.
#pragma once

#include "commands.hpp"

namespace dax {

// Hands a copy of the configuration to the node; returns only the error that
// stopped its start.
Status cmd_node(const CommandContext& ctx);

}  // namespace dax
