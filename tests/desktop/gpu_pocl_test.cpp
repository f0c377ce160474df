// The scan kernel on this machine's OpenCL runtime, whose one device is a
// processor: the program itself asks for GPUs and finds none.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <vector>

#include "chain/pow_search.hpp"
#include "consensus/block_template.hpp"
#include "crypto/hash.hpp"
#include "mining/gpu_lane.hpp"
#include "mining/gpu_miner.hpp"
#include "support/gpu_harness.hpp"

namespace dax::desktop {
namespace {

// Asks for a processor device, which is what lets the lane and the miner open on a runtime without
// a GPU. The last test leaves these options out, because there the device must not be found.
GpuSetupOptions processor_runtime() {
  GpuSetupOptions options;
  options.device_type = CL_DEVICE_TYPE_CPU;
  return options;
}

TEST(GpuOnPocl, EveryStateIsTheFirstShaOfTheHeaderWithItsNonce) {
  auto lane = GpuLane::open(processor_runtime());
  ASSERT_TRUE(lane.ok()) << lane.error().chain();

  const NodeConfig config = test::regtest_config();
  const Block candidate =
      build_block_template(new_chain_state(config).value(), config, test::make_key(1).address, 7).value();
  BlockHeaderBytes header = block_header_bytes(candidate.header);
  // The midstate stands for the first 64 header bytes, so the lane gets just that and the bytes
  // from offset 64 on. The nonce bytes still in the tail do not matter, since each batch sets its
  // own.
  const auto scan = sha256_core::prepare_header_scan(sha256_core::Engine::Portable, header.data());
  HeaderTail tail{};
  std::copy_n(header.begin() + 64, tail.size(), tail.begin());
  ASSERT_TRUE(lane->load_candidate(scan.midstate, tail).ok());

  struct Batch {
    std::uint32_t start;
    std::uint32_t count;
  };
  // Nonces with every byte in use, the end of the space, and a range that
  // wraps past 2^32 - 1 to 0.
  for (const Batch b : std::vector<Batch>{{0, 300}, {0x89abcdefU, 64}, {0xffffffffU - 49, 50}, {0xfffffff0U, 32}}) {
    SCOPED_TRACE(b.start);
    auto states = lane->run_batch(b.start, b.count);
    ASSERT_TRUE(states.ok()) << states.error().chain();
    ASSERT_EQ(states->size(), std::size_t{b.count} * 8);
    for (std::uint32_t k = 0; k < b.count; ++k) {
      // The 32-bit sum wraps as the lane's count must: from 0xfffffff0, k = 15 gives 0xffffffff
      // and k = 16 gives 0.
      const std::uint32_t nonce = b.start + k;
      // The nonce sits in bytes 76 to 79, lowest byte first: 0x89abcdef is stored as ef cd ab 89.
      for (int i = 0; i < 4; ++i) header[76 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
      sha256_core::State state{};
      // Each nonce owns eight consecutive words, so k = 2 reads words 16 to 23. The size assertion
      // above keeps this copy inside the result.
      std::copy_n(states->begin() + std::size_t{k} * 8, 8, state.begin());
      ASSERT_EQ(sha256_core::state_digest(state), sha256(header)) << "nonce " << nonce;
    }
  }
}

TEST(GpuOnPocl, EasyTargetYieldsABlockTheProcessorAccepts) {
  test::GpuHarness harness;
  run_opencl_miner(harness.job(1), processor_runtime());
  const auto events = harness.drain();

  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(test::notices(events).empty()) << test::notices(events).front();
  const auto block = harness.block();
  ASSERT_TRUE(block);
  EXPECT_TRUE(check_proof_of_work(block->header).value());
  // A processor search from nonce 0 must arrive at the same nonce; a block that merely meets the
  // target is not enough.
  EXPECT_EQ(NonceSearch::prepare(block->header).value().find(0, kNonceSpace), block->header.nonce);
  EXPECT_TRUE(harness.flags->cycle_end.load());
  EXPECT_EQ(harness.flags->gpu_hashes.load(), 64U);
}

TEST(GpuOnPocl, BatchSizeFollowsThePower) {
  // 81 is 4096 * 2 / 100 rounded down. The proportion does not reach the bottom: 1 percent would
  // give 40, while the test above counts 64.
  for (const auto& [percent, batch] : std::vector<std::pair<std::uint8_t, std::uint64_t>>{{2, 81}, {100, 4096}}) {
    SCOPED_TRACE(static_cast<int>(percent));
    test::GpuHarness harness;
    run_opencl_miner(harness.job(percent), processor_runtime());
    const auto events = harness.drain();
    const auto started = test::events_of<miner_event::GpuStarted>(events);
    const auto stats = test::events_of<miner_event::GpuStats>(events);
    ASSERT_EQ(started.size(), 1U);
    ASSERT_EQ(stats.size(), 1U);  // the easy target is met in the first batch
    EXPECT_EQ(started[0].batch, batch);
    EXPECT_EQ(stats[0].batch, batch);
    EXPECT_EQ(stats[0].device, started[0].device);
    // The batch counts in full, wherever in it the winning nonce lies.
    EXPECT_EQ(harness.flags->gpu_hashes.load(), batch);
    EXPECT_TRUE(harness.block());
  }
}

TEST(GpuOnPocl, TheProgramFindsNoGpuAndSaysSo) {
  test::GpuHarness harness;
  gpu_mining_thread(harness.job(50));
  EXPECT_EQ(test::notices(harness.drain()),
            std::vector<std::string>{"OpenCL GPU unavailable; CPU mining continues. No OpenCL GPU device found"});
  EXPECT_FALSE(harness.block());
}

}  // namespace
}  // namespace dax::desktop
