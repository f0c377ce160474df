// The overview of the chain and the network, and the peer survey it runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "config/node_config.hpp"
#include "main/explorer/chain_index.hpp"
#include "main/explorer/document.hpp"
#include "util/error.hpp"

namespace dax::explorer {

// The two counts of the peer survey that the summary shows.
struct PeerCounts {
  std::uint64_t known_peers = 0;
  std::uint64_t reachable_peers = 0;
};

using PeerSurvey = std::function<Result<PeerCounts>(const NodeConfig&)>;

// The summary's one call of the peer survey.
Result<PeerCounts> survey_peer_counts(const NodeConfig& config);

// Runs one survey at a time: a caller that arrives while a survey runs waits
// for it and takes its result instead of starting another.
class SurveyGate {
 public:
  explicit SurveyGate(PeerSurvey survey = survey_peer_counts) : survey_(std::move(survey)) {}
  Result<PeerCounts> run(const NodeConfig& config);

 private:
  PeerSurvey survey_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool running_ = false;
  std::uint64_t round_ = 0;
  std::optional<Result<PeerCounts>> last_;
};

// Never fails: a failed survey shows as a null "peer_snapshot".
Json api_summary(const RequestChain& chain, const PeerSurvey& survey);

}  // namespace dax::explorer
