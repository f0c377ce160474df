// The peer survey behind the periodic snapshot: a build takes the last
// answer at once instead of waiting out the peers' time limits, and the
// refresh job surveys again after it sent its snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "config/node_config.hpp"
#include "p2p/exchange/survey.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// What a build is told before the first survey of its network answered.
inline constexpr const char* kNotSurveyedYet = "the peers are being surveyed";

class LatestSurvey {
 public:
  using Survey = std::function<Result<p2p::PeerSnapshot>(const NodeConfig&)>;

  // The last answer for this configuration's network and data directory, or
  // kNotSurveyedYet; either way the configuration is surveyed next.
  Result<p2p::PeerSnapshot> answer(const NodeConfig& config);
  // Surveys the configuration last asked about, when one was asked since
  // the last survey. One caller at a time surveys; the others return.
  void survey_if_asked(const Survey& survey);
  // How many surveys have answered: a build older than the last one is stale.
  [[nodiscard]] std::uint64_t answers() const;

 private:
  mutable std::mutex lock_;
  std::optional<NodeConfig> asked_;  // under lock_
  bool surveying_ = false;
  std::string answer_key_;
  std::optional<p2p::PeerSnapshot> peers_;
  std::optional<std::string> failure_;
  std::uint64_t answers_ = 0;
};

}  // namespace dax::desktop
