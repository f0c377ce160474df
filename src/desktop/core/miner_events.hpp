// What a mining run tells the window, the window's handle on a run, and the
// benchmark's one result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "core/channel.hpp"

namespace dax::desktop {

namespace miner_event {
struct Started {
  std::uint64_t workers = 0;
  std::uint32_t height = 0;
  std::uint8_t duty = 0;
};
struct CpuStats {
  double rate = 0;
  std::uint64_t total_hashes = 0;
  std::uint64_t workers = 0;
  std::uint32_t height = 0;
  std::uint8_t duty = 0;
};
struct GpuStarted {
  std::string device;
  std::uint64_t batch = 0;
  std::uint32_t height = 0;
  std::uint8_t gpu_percent = 0;
};
struct GpuStats {
  std::string device;  // empty: unchanged
  double rate = 0;
  std::uint64_t total_hashes = 0;
  std::uint64_t batch = 0;
  std::uint32_t height = 0;
};
struct GpuNotice {
  std::string text;
};
struct BlockMined {
  std::string hash_hex;
  std::string reward_text;
  std::uint64_t tx_count = 0;
  std::uint32_t height = 0;
};
struct StaleBlock {
  std::string mined_hash_hex;
  std::string active_hash_hex;
  std::uint32_t height = 0;
};
struct Status {
  std::string text;
};
struct Error {
  std::string text;
};
struct Stopped {};
}  // namespace miner_event

using MinerEvent = std::variant<miner_event::Started, miner_event::CpuStats, miner_event::GpuStarted,
                                miner_event::GpuStats, miner_event::GpuNotice, miner_event::BlockMined,
                                miner_event::StaleBlock, miner_event::Status, miner_event::Error, miner_event::Stopped>;

// The window's side of one run: its events, the shared stop flag and the
// coordinator thread. Destroying it is drop_miner_handle: stop, join, drop.
class MinerHandle {
 public:
  MinerHandle(Receiver<MinerEvent> events, std::shared_ptr<std::atomic<bool>> stop, std::thread coordinator);
  MinerHandle(MinerHandle&&) noexcept = default;
  MinerHandle& operator=(MinerHandle&&) noexcept;
  MinerHandle(const MinerHandle&) = delete;
  MinerHandle& operator=(const MinerHandle&) = delete;
  ~MinerHandle();

  Received<MinerEvent> try_recv() { return events_.try_recv(); }
  void request_stop() const { stop_->store(true); }
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

 private:
  void finish();
  Receiver<MinerEvent> events_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread coordinator_;
};

// The benchmark's result: a rate over a measured time, or a failure text.
struct BenchmarkSuccess {
  double hashes_per_second = 0;
  double seconds = 0;
};
using BenchmarkResult = std::variant<BenchmarkSuccess, std::string>;

}  // namespace dax::desktop
