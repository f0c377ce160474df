// One GPU thread's OpenCL set-up: the library, the chosen device, its
// context and queue, the built scan kernel and its three buffers, each with
// one owner and released in the reverse order of creation; and the batch
// launches over them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypto/sha256_core.hpp"
#include "mining/gpu_device.hpp"
#include "platform/desktop/opencl_loader.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// Work items the output buffer holds: the largest batch.
inline constexpr std::uint32_t kGpuMaxWorkItems = 4096;
inline constexpr std::size_t kGpuStateWords = 8;

// Header bytes 64..75: the end of the merkle root, the time and the bits.
using HeaderTail = std::array<std::uint8_t, 12>;

struct GpuSetupOptions {
  std::vector<std::string> library_names = platform::kOpenClLibraryNames;
  // The program asks for GPUs; the tests ask for the processor's runtime.
  cl_device_type device_type = CL_DEVICE_TYPE_GPU;
  // Where each candidate's scan starts; only tests start near the end of the
  // nonce space.
  std::uint64_t first_nonce = 0;
};

// The host's copy of the output buffer: 4096 x 8 words, zero-filled.
std::vector<std::uint32_t> alloc_gpu_result_buffer();

class GpuLane {
 public:
  // Loads the library, picks the device, builds the kernel and creates the
  // buffers. Fails with the first failing step's text; whatever was created
  // before it is released.
  static Result<GpuLane> open(const GpuSetupOptions& options);

  GpuLane(GpuLane&&) noexcept = default;
  GpuLane& operator=(GpuLane&&) = delete;  // the owners point into api_
  GpuLane(const GpuLane&) = delete;
  GpuLane& operator=(const GpuLane&) = delete;
  ~GpuLane() = default;

  [[nodiscard]] const GpuDevice& device() const { return device_; }

  // Writes a candidate's midstate and tail (blocking), once per candidate.
  Status load_candidate(const sha256_core::State& midstate, const HeaderTail& tail);

  // Runs `count` (1 to 4096) work items for the nonces start, start + 1, ...
  // and returns their first SHA-256 states, 8 words each.
  Result<std::span<const std::uint32_t>> run_batch(std::uint32_t start, std::uint32_t count);

 private:
  explicit GpuLane(std::unique_ptr<const platform::OpenClApi> api) : api_(std::move(api)) {}
  Status build(cl_device_type device_type);

  // Declared in creation order: destroyed in reverse, the library last.
  std::unique_ptr<const platform::OpenClApi> api_;
  GpuDevice device_;
  platform::OpenClContext context_;
  platform::OpenClQueue queue_;
  platform::OpenClProgram program_;
  platform::OpenClKernel kernel_;
  platform::OpenClBuffer midstate_;
  platform::OpenClBuffer tail_;
  platform::OpenClBuffer output_;
  std::vector<std::uint32_t> host_;
};

}  // namespace dax::desktop
