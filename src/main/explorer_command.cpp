/*
 * Runs the explorer server on the given bind address, or on loopback by default.
 */
#include "explorer_command.hpp"

#include "main/explorer/server.hpp"

namespace dax {

Status cmd_explorer_api(const CommandContext& ctx) {
  return explorer::run_explorer_api(ctx.config, ctx.args.at(0).value_or("127.0.0.1:18765"), ctx.out, ctx.err);
}

}  // namespace dax
