// The OpenCL devices the GPU miner can use and the choice of the strongest:
// compute units and memory, with a bonus for the big discrete vendors.
#pragma once

#include <cstdint>
#include <string>

#include "platform/desktop/opencl_loader.hpp"
#include "util/error.hpp"

namespace dax::desktop {

using DeviceScore = unsigned __int128;

struct GpuDevice {
  cl_device_id id = nullptr;
  std::string name = "OpenCL GPU";  // when the name cannot be read
  std::string vendor;               // empty when it cannot be read
  std::uint32_t compute_units = 1;  // at least 1
  std::uint64_t global_mem_bytes = 0;
  DeviceScore score = 0;
  std::string label;
};

// compute units x 100,000 + whole 16 MiB of memory; + 10,000,000,000 for an
// NVIDIA vendor or an NVIDIA/RTX/GTX name; + 1,000,000,000 for an AMD vendor
// or a Radeon name.
DeviceScore gpu_device_score(const std::string& name, const std::string& vendor, std::uint32_t compute_units,
                             std::uint64_t global_mem_bytes);

// "{name} ({vendor}, {cu} CU, {GiB:.1} GB)", without "{vendor}, " when the
// vendor is empty.
std::string gpu_device_label(const std::string& name, const std::string& vendor, std::uint32_t compute_units,
                             std::uint64_t global_mem_bytes);

// A device's texts and sizes; reads that fail leave the defaults above.
GpuDevice describe_gpu_device(const platform::OpenClApi& api, cl_device_id id);

// The highest-scoring device of `device_type` over every platform (the first
// seen on equal scores). Fails with the call errors, "No OpenCL platforms
// found" or "No OpenCL GPU device found".
Result<GpuDevice> choose_gpu_device(const platform::OpenClApi& api, cl_device_type device_type);

}  // namespace dax::desktop
