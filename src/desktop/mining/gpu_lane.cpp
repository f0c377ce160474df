/*
 * Opens one OpenCL device for the header scan and runs nonce batches on it. The path is open,
 * which loads the library and builds the kernel, queue and buffers; then load_candidate, which
 * fills the two input buffers; then run_batch as often as needed with new start nonces. The lane
 * keeps one host vector for results and each batch overwrites it, so a returned span has to be
 * used before the next launch.
 */
#include "mining/gpu_lane.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "mining/gpu_kernel.hpp"

namespace dax::desktop {
namespace {

using platform::check_opencl;

constexpr std::size_t kMidstateBytes = kGpuStateWords * sizeof(std::uint32_t);
// 4096 items of 32 bytes each, 131072 bytes in all.
constexpr std::size_t kOutputBytes = std::size_t{kGpuMaxWorkItems} * kMidstateBytes;

// A creating call's object, its status error, or "{label} returned null".
template <typename Handle>
Result<platform::OpenClObject<Handle>> created(const platform::OpenClApi& api, std::string_view label, Handle handle,
                                               cl_int status) {
  platform::OpenClObject<Handle> owner(api, handle);  // owns it even when the status says otherwise
  DAX_TRY_STATUS(check_opencl(label, status));
  // A null handle counts as a failure even with a success status, so later steps can use get()
  // without testing it.
  if (handle == nullptr) return Error(fmt::format("{} returned null", label));
  return owner;
}

}  // namespace

std::vector<std::uint32_t> alloc_gpu_result_buffer() {
  return std::vector<std::uint32_t>(std::size_t{kGpuMaxWorkItems} * kGpuStateWords, 0);
}

Result<GpuLane> GpuLane::open(const GpuSetupOptions& options) {
  // The function table sits on the heap behind a unique_ptr, so its address stays the same when
  // the lane is moved out and the owners' pointers to it remain valid.
  GpuLane lane(DAX_TRY(platform::load_opencl(options.library_names)));
  DAX_TRY_STATUS(lane.build(options.device_type));
  return lane;
}

Status GpuLane::build(cl_device_type device_type) {
  const platform::OpenClApi& api = *api_;
  device_ = DAX_TRY(choose_gpu_device(api, device_type));
  cl_device_id device = device_.id;
  cl_int status = CL_SUCCESS;

  cl_context context = api.create_context(nullptr, 1, &device, nullptr, nullptr, &status);
  context_ = DAX_TRY(created(api, "clCreateContext", context, status));
  // Properties of 0 give an in-order queue: commands execute in the order they are enqueued.
  cl_command_queue queue = api.create_command_queue(context_.get(), device, 0, &status);
  queue_ = DAX_TRY(created(api, "clCreateCommandQueue", queue, status));

  const std::string_view source = scan_kernel_source();
  const char* text = source.data();
  const std::size_t length = source.size();
  // The length is passed explicitly, so the source view needs no terminating zero.
  cl_program program = api.create_program_with_source(context_.get(), 1, &text, &length, &status);
  program_ = DAX_TRY(created(api, "clCreateProgramWithSource", program, status));
  // The build call takes no length, so the options are copied into a string that ends in a zero;
  // the kernel name below is copied for the same reason.
  const std::string build_options(kScanKernelBuildOptions);
  // With no callback given, the call returns once the build is over, so the status and the log
  // below are final.
  status = api.build_program(program_.get(), 1, &device, build_options.c_str(), nullptr, nullptr);
  if (status != CL_SUCCESS) {
    return Error(fmt::format("OpenCL kernel build failed ({}): {}", status,
                             platform::opencl_build_log(api.get_program_build_info, program_.get(), device)));
  }
  const std::string kernel_name(kScanKernelName);
  cl_kernel kernel = api.create_kernel(program_.get(), kernel_name.c_str(), &status);
  kernel_ = DAX_TRY(created(api, "clCreateKernel", kernel, status));

  // The access flags describe what the kernel may do; the host still writes the two inputs and
  // reads the output through the queue.
  cl_mem midstate = api.create_buffer(context_.get(), CL_MEM_READ_ONLY, kMidstateBytes, nullptr, &status);
  midstate_ = DAX_TRY(created(api, "clCreateBuffer", midstate, status));
  cl_mem tail = api.create_buffer(context_.get(), CL_MEM_READ_ONLY, sizeof(HeaderTail), nullptr, &status);
  tail_ = DAX_TRY(created(api, "clCreateBuffer", tail, status));
  cl_mem output = api.create_buffer(context_.get(), CL_MEM_WRITE_ONLY, kOutputBytes, nullptr, &status);
  output_ = DAX_TRY(created(api, "clCreateBuffer", output, status));
  host_ = alloc_gpu_result_buffer();
  return success();
}

Status GpuLane::load_candidate(const sha256_core::State& midstate, const HeaderTail& tail) {
  const platform::OpenClApi& api = *api_;
  // CL_TRUE makes both writes finish copying before they return, so the caller may pass locals and
  // drop them afterwards.
  DAX_TRY_STATUS(check_opencl("clEnqueueWriteBuffer(midstate)",
                              api.enqueue_write_buffer(queue_.get(), midstate_.get(), CL_TRUE, 0, kMidstateBytes,
                                                       midstate.data(), 0, nullptr, nullptr)));
  DAX_TRY_STATUS(check_opencl(
      "clEnqueueWriteBuffer(tail)",
      api.enqueue_write_buffer(queue_.get(), tail_.get(), CL_TRUE, 0, tail.size(), tail.data(), 0, nullptr, nullptr)));
  return success();
}

Result<std::span<const std::uint32_t>> GpuLane::run_batch(std::uint32_t start, std::uint32_t count) {
  // A request for 5000 items runs 4096; the size of the returned span tells how many were run.
  count = std::min(count, kGpuMaxWorkItems);  // the output buffer's size
  const platform::OpenClApi& api = *api_;
  cl_kernel kernel = kernel_.get();
  cl_mem midstate = midstate_.get();
  cl_mem tail = tail_.get();
  cl_mem output = output_.get();
  const cl_uint start_nonce = start;
  // For a buffer argument the value is the handle itself, hence the size of a cl_mem. The start
  // nonce is copied in here, so it must be set again before each launch.
  DAX_TRY_STATUS(check_opencl("clSetKernelArg", api.set_kernel_arg(kernel, 0, sizeof midstate, &midstate)));
  DAX_TRY_STATUS(check_opencl("clSetKernelArg", api.set_kernel_arg(kernel, 1, sizeof tail, &tail)));
  DAX_TRY_STATUS(check_opencl("clSetKernelArg", api.set_kernel_arg(kernel, 2, sizeof start_nonce, &start_nonce)));
  DAX_TRY_STATUS(check_opencl("clSetKernelArg", api.set_kernel_arg(kernel, 3, sizeof output, &output)));

  const std::size_t global = count;
  DAX_TRY_STATUS(check_opencl(
      "clEnqueueNDRangeKernel",
      api.enqueue_nd_range_kernel(queue_.get(), kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr)));
  DAX_TRY_STATUS(check_opencl("clFinish", api.finish(queue_.get())));
  // Reads back just the states this batch produced: 64 items give 512 words, 2048 bytes.
  const std::size_t words = std::size_t{count} * kGpuStateWords;
  DAX_TRY_STATUS(check_opencl("clEnqueueReadBuffer(first_sha_digest)",
                              api.enqueue_read_buffer(queue_.get(), output, CL_TRUE, 0, words * sizeof(std::uint32_t),
                                                      host_.data(), 0, nullptr, nullptr)));
  return std::span<const std::uint32_t>(host_.data(), words);
}

}  // namespace dax::desktop
