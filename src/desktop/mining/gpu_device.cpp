/*
 * Picks one OpenCL device by reading each candidate's properties through the API table and ranking
 * them on a single number. The choice walks platforms, then each platform's devices, describes
 * each device and keeps the best so far. Describing a device fills in its fields first and derives
 * score and label from them last. A property that cannot be read costs only that field, and a
 * platform that reports no matching device is skipped, but a listing call that fails after its
 * count succeeded ends the whole choice with that error.
 */
#include "mining/gpu_device.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/text.hpp"

namespace dax::desktop {
namespace {

using platform::check_opencl;

// Case-sensitive, so the scoring lowercases its texts first and passes lowercase parts.
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// T must be the exact type OpenCL defines for the parameter, since its size is passed as the
// buffer size: cl_uint for compute units, cl_ulong for memory. The label only names the call in an
// error that is dropped here.
template <typename T>
std::optional<T> device_number(const platform::OpenClApi& api, cl_device_id id, cl_device_info param,
                               std::string_view label) {
  T value{};
  if (!check_opencl(label, api.get_device_info(id, param, sizeof value, &value, nullptr)).ok()) return std::nullopt;
  return value;
}

Result<std::vector<cl_platform_id>> list_platforms(const platform::OpenClApi& api) {
  cl_uint count = 0;
  DAX_TRY_STATUS(check_opencl("clGetPlatformIDs(count)", api.get_platform_ids(0, nullptr, &count)));
  if (count == 0) return Error("No OpenCL platforms found");
  std::vector<cl_platform_id> platforms(count);
  DAX_TRY_STATUS(check_opencl("clGetPlatformIDs(list)", api.get_platform_ids(count, platforms.data(), &count)));
  // The second call writes the count again, and it may differ from the first. Taking the smaller
  // only ever shrinks the list: 3 slots and a new count of 2 leave 2, while a count of 4 keeps 3
  // and adds no null ids.
  platforms.resize(std::min<std::size_t>(platforms.size(), count));
  return platforms;
}

// Nothing for a platform that has no device of the type or cannot say.
Result<std::vector<cl_device_id>> list_devices(const platform::OpenClApi& api, cl_platform_id pid,
                                               cl_device_type device_type) {
  cl_uint count = 0;
  // OpenCL reports "no device of this type" as an error code, so passing it on would let one
  // CPU-only platform hide a GPU on the next.
  if (api.get_device_ids(pid, device_type, 0, nullptr, &count) != CL_SUCCESS || count == 0) {
    return std::vector<cl_device_id>{};
  }
  std::vector<cl_device_id> devices(count);
  DAX_TRY_STATUS(
      check_opencl("clGetDeviceIDs(list)", api.get_device_ids(pid, device_type, count, devices.data(), &count)));
  devices.resize(std::min<std::size_t>(devices.size(), count));
  return devices;
}

}  // namespace

DeviceScore gpu_device_score(const std::string& name, const std::string& vendor, std::uint32_t compute_units,
                             std::uint64_t global_mem_bytes) {
  const std::string n = ascii_lower(name);
  const std::string v = ascii_lower(vendor);
  // Widened before multiplying, so the product cannot wrap at 32 bits. 40 units with 8 GiB give
  // 4,000,000 + 512 = 4,000,512; an NVIDIA match lifts that to 10,004,000,512.
  DeviceScore score = DeviceScore{compute_units} * 100'000 + global_mem_bytes / 16'777'216;
  if (contains(v, "nvidia") || contains(n, "nvidia") || contains(n, "rtx") || contains(n, "gtx")) {
    score += 10'000'000'000;
  }
  if (contains(v, "advanced micro devices") || contains(v, "amd") || contains(n, "radeon")) score += 1'000'000'000;
  return score;
}

std::string gpu_device_label(const std::string& name, const std::string& vendor, std::uint32_t compute_units,
                             std::uint64_t global_mem_bytes) {
  const double gib = static_cast<double>(global_mem_bytes) / static_cast<double>(std::uint64_t{1} << 30);
  if (vendor.empty()) return fmt::format("{} ({} CU, {:.1f} GB)", name, compute_units, gib);
  return fmt::format("{} ({}, {} CU, {:.1f} GB)", name, vendor, compute_units, gib);
}

GpuDevice describe_gpu_device(const platform::OpenClApi& api, cl_device_id id) {
  GpuDevice device;
  device.id = id;
  if (auto name = platform::opencl_device_info_string(api.get_device_info, id, CL_DEVICE_NAME); name.ok()) {
    device.name = std::move(name).value();
  }
  if (auto vendor = platform::opencl_device_info_string(api.get_device_info, id, CL_DEVICE_VENDOR); vendor.ok()) {
    device.vendor = std::move(vendor).value();
  }
  if (auto units = device_number<cl_uint>(api, id, CL_DEVICE_MAX_COMPUTE_UNITS, "clGetDeviceInfo(u32)")) {
    // A driver answering 0 is raised to 1, which keeps the field's minimum.
    device.compute_units = std::max<std::uint32_t>(*units, 1);
  }
  if (auto memory = device_number<cl_ulong>(api, id, CL_DEVICE_GLOBAL_MEM_SIZE, "clGetDeviceInfo(u64)")) {
    device.global_mem_bytes = *memory;
  }
  device.score = gpu_device_score(device.name, device.vendor, device.compute_units, device.global_mem_bytes);
  device.label = gpu_device_label(device.name, device.vendor, device.compute_units, device.global_mem_bytes);
  return device;
}

Result<GpuDevice> choose_gpu_device(const platform::OpenClApi& api, cl_device_type device_type) {
  std::optional<GpuDevice> best;
  for (cl_platform_id pid : DAX_TRY(list_platforms(api))) {
    for (cl_device_id id : DAX_TRY(list_devices(api, pid, device_type))) {
      GpuDevice device = describe_gpu_device(api, id);
      if (!best || device.score > best->score) best = std::move(device);
    }
  }
  if (!best) return Error("No OpenCL GPU device found");
  return std::move(*best);
}

}  // namespace dax::desktop
