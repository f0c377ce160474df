/*
 * Keeps the last survey outcome so that asking never waits for the network: a question records its
 * configuration and reads what is stored, and a later survey call takes that configuration, runs
 * unlocked and stores the outcome.
 */
#include "jobs/latest_survey.hpp"

#include <utility>

namespace dax::desktop {
namespace {

std::string survey_key(const NodeConfig& config) { return config.network.name + '\n' + config.node.data_dir; }

}  // namespace

Result<p2p::PeerSnapshot> LatestSurvey::answer(const NodeConfig& config) {
  const std::lock_guard hold(lock_);
  asked_ = clone_node_config(config);
  if (answer_key_ != survey_key(config)) return Error(kNotSurveyedYet);
  // A matching key implies a finished survey, which leaves exactly one of failure_ and peers_ set.
  if (failure_) return Error(*failure_);
  return *peers_;
}

void LatestSurvey::survey_if_asked(const Survey& survey) {
  std::optional<NodeConfig> config;
  {
    const std::lock_guard hold(lock_);
    if (surveying_ || !asked_) return;
    // Taking the request out lets a question asked during the survey stay for the next call.
    config = std::exchange(asked_, std::nullopt);
    surveying_ = true;
  }
  Result<p2p::PeerSnapshot> got = survey(*config);
  const std::lock_guard hold(lock_);
  surveying_ = false;
  answer_key_ = survey_key(*config);
  if (got.ok()) {
    peers_ = std::move(got).value();
    failure_.reset();
  } else {
    peers_.reset();
    failure_ = got.error().chain();
  }
  ++answers_;
}

std::uint64_t LatestSurvey::answers() const {
  const std::lock_guard hold(lock_);
  return answers_;
}

}  // namespace dax::desktop
