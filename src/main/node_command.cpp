#include "node_command.hpp"

#include "p2p/node/node.hpp"

namespace dax {

Status cmd_node(const CommandContext& ctx) { return p2p::run_p2p_node(clone_node_config(ctx.config), ctx.out); }

}  // namespace dax
