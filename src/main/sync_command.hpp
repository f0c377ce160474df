// "sync": one synchronisation of the local chain file with peers, reported as
// a JSON record.
#pragma once

#include <string>

#include "commands.hpp"
#include "p2p/exchange/sync.hpp"

namespace dax {

// Four passes, 350 ms apart; the report goes to standard output, an error of
// the synchronisation back to the dispatcher with nothing printed.
Status cmd_sync(const CommandContext& ctx);

// The report as an indented JSON record, members in declaration order,
// without a final line feed.
std::string sync_report_json(const p2p::SyncReport& report);

}  // namespace dax
