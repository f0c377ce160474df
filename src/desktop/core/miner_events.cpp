/*
 * Ends a mining run when its handle is destroyed or replaced, waiting for the coordinator thread.
 */
#include "core/miner_events.hpp"

namespace dax::desktop {

MinerHandle::MinerHandle(Receiver<MinerEvent> events, std::shared_ptr<std::atomic<bool>> stop, std::thread coordinator)
    : events_(std::move(events)), stop_(std::move(stop)), coordinator_(std::move(coordinator)) {}

MinerHandle& MinerHandle::operator=(MinerHandle&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would terminate the program.
    finish();
    events_ = std::move(other.events_);
    stop_ = std::move(other.stop_);
    coordinator_ = std::move(other.coordinator_);
  }
  return *this;
}

MinerHandle::~MinerHandle() { finish(); }

// Does nothing on a moved-from handle, whose flag is null and thread not joinable.
void MinerHandle::finish() {
  if (stop_) stop_->store(true);
  if (coordinator_.joinable()) coordinator_.join();
}

}  // namespace dax::desktop
