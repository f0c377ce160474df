// The system's OpenCL library, opened at run time: its 20 entry points bound
// by name, one owner per OpenCL object, and the device and build texts read
// with the two-call pattern. Nothing here is linked against OpenCL.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace dax::platform {

// Tried in order; the first that opens is used.
inline const std::vector<std::string> kOpenClLibraryNames = {"libOpenCL.so.1", "libOpenCL.so"};

// An opened shared library; closed when the owner goes.
class OpenClLibrary {
 public:
  // Fails with "libOpenCL.so.1 not found. Install/update AMD/Nvidia GPU
  // drivers with OpenCL support." when none of the names opens.
  static Result<OpenClLibrary> open(const std::vector<std::string>& names);

  OpenClLibrary(OpenClLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OpenClLibrary& operator=(OpenClLibrary&& other) noexcept;
  OpenClLibrary(const OpenClLibrary&) = delete;
  OpenClLibrary& operator=(const OpenClLibrary&) = delete;
  ~OpenClLibrary();

  [[nodiscard]] void* handle() const { return handle_; }

 private:
  explicit OpenClLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The address of an entry point, or "OpenCL function not found: {}".
Result<void*> resolve_opencl_fn(const OpenClLibrary& library, std::string_view name);

// The library and the entry points the miner calls, bound in this order.
struct OpenClApi {
  OpenClLibrary library;
  decltype(&::clGetPlatformIDs) get_platform_ids = nullptr;
  decltype(&::clGetDeviceIDs) get_device_ids = nullptr;
  decltype(&::clGetDeviceInfo) get_device_info = nullptr;
  decltype(&::clCreateContext) create_context = nullptr;
  decltype(&::clCreateCommandQueue) create_command_queue = nullptr;
  decltype(&::clCreateProgramWithSource) create_program_with_source = nullptr;
  decltype(&::clBuildProgram) build_program = nullptr;
  decltype(&::clGetProgramBuildInfo) get_program_build_info = nullptr;
  decltype(&::clCreateKernel) create_kernel = nullptr;
  decltype(&::clCreateBuffer) create_buffer = nullptr;
  decltype(&::clSetKernelArg) set_kernel_arg = nullptr;
  decltype(&::clEnqueueWriteBuffer) enqueue_write_buffer = nullptr;
  decltype(&::clEnqueueReadBuffer) enqueue_read_buffer = nullptr;
  decltype(&::clEnqueueNDRangeKernel) enqueue_nd_range_kernel = nullptr;
  decltype(&::clFinish) finish = nullptr;
  decltype(&::clReleaseMemObject) release_mem_object = nullptr;
  decltype(&::clReleaseKernel) release_kernel = nullptr;
  decltype(&::clReleaseProgram) release_program = nullptr;
  decltype(&::clReleaseCommandQueue) release_command_queue = nullptr;
  decltype(&::clReleaseContext) release_context = nullptr;

  explicit OpenClApi(OpenClLibrary lib) : library(std::move(lib)) {}
};

// Opens the first library of `names` that opens and binds all 20 entry
// points; the first one missing fails the load.
Result<std::unique_ptr<const OpenClApi>> load_opencl(const std::vector<std::string>& names = kOpenClLibraryNames);

// "{label} failed with OpenCL error {status}".
Error opencl_call_error(std::string_view label, cl_int status);
// Success for CL_SUCCESS, else opencl_call_error.
Status check_opencl(std::string_view label, cl_int status);

namespace opencl_detail {
inline cl_int release(const OpenClApi& api, cl_context h) { return api.release_context(h); }
inline cl_int release(const OpenClApi& api, cl_command_queue h) { return api.release_command_queue(h); }
inline cl_int release(const OpenClApi& api, cl_program h) { return api.release_program(h); }
inline cl_int release(const OpenClApi& api, cl_kernel h) { return api.release_kernel(h); }
inline cl_int release(const OpenClApi& api, cl_mem h) { return api.release_mem_object(h); }
}  // namespace opencl_detail

// The one owner of an OpenCL object, released through the API it came from;
// the API must outlive it.
template <typename Handle>
class OpenClObject {
 public:
  OpenClObject() = default;
  OpenClObject(const OpenClApi& api, Handle handle) : api_(&api), handle_(handle) {}
  OpenClObject(OpenClObject&& other) noexcept : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  OpenClObject& operator=(OpenClObject&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OpenClObject(const OpenClObject&) = delete;
  OpenClObject& operator=(const OpenClObject&) = delete;
  ~OpenClObject() { reset(); }

  [[nodiscard]] Handle get() const { return handle_; }

  void reset() {
    // A failed release leaves nothing the program could do about it.
    if (handle_ != nullptr) (void)opencl_detail::release(*api_, std::exchange(handle_, nullptr));
  }

 private:
  const OpenClApi* api_ = nullptr;
  Handle handle_ = nullptr;
};

using OpenClContext = OpenClObject<cl_context>;
using OpenClQueue = OpenClObject<cl_command_queue>;
using OpenClProgram = OpenClObject<cl_program>;
using OpenClKernel = OpenClObject<cl_kernel>;
using OpenClBuffer = OpenClObject<cl_mem>;

// A device text: size, then value ("clGetDeviceInfo(size)",
// "clGetDeviceInfo(value)"); trailing NULs removed, invalid UTF-8 replaced,
// surrounding white space trimmed; a size of 0 gives "".
Result<std::string> opencl_device_info_string(decltype(&::clGetDeviceInfo) get_device_info, cl_device_id device,
                                              cl_device_info param);

// The program's build log for the device, read the same way; the status of
// the two calls is not looked at, so a log that cannot be read is "".
std::string opencl_build_log(decltype(&::clGetProgramBuildInfo) get_program_build_info, cl_program program,
                             cl_device_id device);

}  // namespace dax::platform
