// One request, start to end, without sockets: the request bytes in, the
// response bytes out. The chain is loaded through `load_chain` for GET only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "main/explorer/chain_index.hpp"
#include "main/explorer/summary_document.hpp"
#include "util/error.hpp"

namespace dax::explorer {

using ChainLoader = std::function<Result<std::shared_ptr<const ChainState>>(const NodeConfig&)>;

struct ExplorerContext {
  const NodeConfig& config;
  ChainLoader load_chain;  // load_chain_state_shared in the server
  PeerSurvey survey;       // the summary's survey, through a SurveyGate in the server
  // The server's, shared by its requests; without one a request indexes the
  // state it loaded for itself.
  ChainIndexCache* indexes = nullptr;
};

std::string explorer_response(std::string_view request_bytes, const ExplorerContext& context);

}  // namespace dax::explorer
