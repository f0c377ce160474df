// The "explorer-api [bind]" command: the block explorer's HTTP server on the
// daemon's main thread.
#pragma once

#include "commands.hpp"

namespace dax {

Status cmd_explorer_api(const CommandContext& ctx);

}  // namespace dax
