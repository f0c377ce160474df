/*
 * Loads the OpenCL runtime at run time and fills a table of function pointers, so the program can
 * start on a machine without it. Loading tries the library names in order, then resolves each
 * function by name and stops at the first failure. The library handle closes itself and travels
 * with the table, so it stays open as long as the table lives. The remaining helpers turn status
 * codes into errors and the runtime's byte strings into valid UTF-8.
 */
#include "platform/desktop/opencl_loader.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include "util/text.hpp"

namespace dax::platform {
namespace {

// OpenCL runtimes start threads of their own and are not made to be unloaded
// while those live: closing our handle must not unmap their code.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// The function type is deduced from the slot, so the cast always matches the field it fills. On
// failure the slot is left unchanged.
template <typename Fn>
Status bind(const OpenClLibrary& library, std::string_view name, Fn& slot) {
  void* address = DAX_TRY(resolve_opencl_fn(library, name));
  slot = reinterpret_cast<Fn>(address);
  return success();
}

// All the functions are required: the first one missing ends the binding with an error that names
// it.
Status bind_all(OpenClApi& api) {
  const OpenClLibrary& lib = api.library;
  DAX_TRY_STATUS(bind(lib, "clGetPlatformIDs", api.get_platform_ids));
  DAX_TRY_STATUS(bind(lib, "clGetDeviceIDs", api.get_device_ids));
  DAX_TRY_STATUS(bind(lib, "clGetDeviceInfo", api.get_device_info));
  DAX_TRY_STATUS(bind(lib, "clCreateContext", api.create_context));
  DAX_TRY_STATUS(bind(lib, "clCreateCommandQueue", api.create_command_queue));
  DAX_TRY_STATUS(bind(lib, "clCreateProgramWithSource", api.create_program_with_source));
  DAX_TRY_STATUS(bind(lib, "clBuildProgram", api.build_program));
  DAX_TRY_STATUS(bind(lib, "clGetProgramBuildInfo", api.get_program_build_info));
  DAX_TRY_STATUS(bind(lib, "clCreateKernel", api.create_kernel));
  DAX_TRY_STATUS(bind(lib, "clCreateBuffer", api.create_buffer));
  DAX_TRY_STATUS(bind(lib, "clSetKernelArg", api.set_kernel_arg));
  DAX_TRY_STATUS(bind(lib, "clEnqueueWriteBuffer", api.enqueue_write_buffer));
  DAX_TRY_STATUS(bind(lib, "clEnqueueReadBuffer", api.enqueue_read_buffer));
  DAX_TRY_STATUS(bind(lib, "clEnqueueNDRangeKernel", api.enqueue_nd_range_kernel));
  DAX_TRY_STATUS(bind(lib, "clFinish", api.finish));
  DAX_TRY_STATUS(bind(lib, "clReleaseMemObject", api.release_mem_object));
  DAX_TRY_STATUS(bind(lib, "clReleaseKernel", api.release_kernel));
  DAX_TRY_STATUS(bind(lib, "clReleaseProgram", api.release_program));
  DAX_TRY_STATUS(bind(lib, "clReleaseCommandQueue", api.release_command_queue));
  DAX_TRY_STATUS(bind(lib, "clReleaseContext", api.release_context));
  return success();
}

// Every ill-formed sequence becomes one U+FFFD.
std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    // A length of 0 marks an ill-formed sequence, and its size comes back in bad.
    const std::size_t len = utf8_sequence_length(text, i, bad);
    if (len > 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

// OpenCL counts the terminating zero in the sizes it reports, so zeros at the end are removed;
// zeros inside the text stay.
std::string text_from_bytes(std::string bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return replace_invalid_utf8(bytes);
}

}  // namespace

// The first name that loads wins, so the order is the order of preference. An empty list gives the
// same error as names that all fail.
Result<OpenClLibrary> OpenClLibrary::open(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (void* handle = ::dlopen(name.c_str(), kOpenFlags)) return OpenClLibrary(handle);
  }
  return Error("libOpenCL.so.1 not found. Install/update AMD/Nvidia GPU drivers with OpenCL support.");
}

OpenClLibrary& OpenClLibrary::operator=(OpenClLibrary&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before the other's is taken; the check for self-assignment
    // keeps this from closing the handle being kept.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

OpenClLibrary::~OpenClLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

Result<void*> resolve_opencl_fn(const OpenClLibrary& library, std::string_view name) {
  // A string_view need not end in a zero byte, which dlsym requires, so the name is copied.
  const std::string symbol(name);
  void* address = ::dlsym(library.handle(), symbol.c_str());
  if (address == nullptr) return Error(fmt::format("OpenCL function not found: {}", name));
  return address;
}

// When a function is missing, the partly filled table is destroyed on return and its library
// handle is closed. A caller gets either a complete table or an error, and can no longer change
// it.
Result<std::unique_ptr<const OpenClApi>> load_opencl(const std::vector<std::string>& names) {
  auto api = std::make_unique<OpenClApi>(DAX_TRY(OpenClLibrary::open(names)));
  DAX_TRY_STATUS(bind_all(*api));
  return std::unique_ptr<const OpenClApi>(std::move(api));
}

Error opencl_call_error(std::string_view label, cl_int status) {
  return Error(fmt::format("{} failed with OpenCL error {}", label, status));
}

Status check_opencl(std::string_view label, cl_int status) {
  if (status != CL_SUCCESS) return opencl_call_error(label, status);
  return success();
}

Result<std::string> opencl_device_info_string(decltype(&::clGetDeviceInfo) get_device_info, cl_device_id device,
                                              cl_device_info param) {
  // The usual two calls: the first asks only for the size, the second fills a buffer of that size.
  // The labels tell which of them failed.
  std::size_t size = 0;
  DAX_TRY_STATUS(check_opencl("clGetDeviceInfo(size)", get_device_info(device, param, 0, nullptr, &size)));
  if (size == 0) return std::string();
  std::string bytes(size, '\0');
  DAX_TRY_STATUS(check_opencl("clGetDeviceInfo(value)", get_device_info(device, param, size, bytes.data(), nullptr)));
  // The bytes are repaired before trimming, so the trim works on valid UTF-8.
  return std::string(trim_unicode(text_from_bytes(std::move(bytes))));
}

// Both statuses are ignored, since the log only adds detail to a build's outcome. If the first
// call fails and leaves the size at 0, the log is empty; if the second writes nothing, the buffer
// is all zeros and is stripped to an empty text.
std::string opencl_build_log(decltype(&::clGetProgramBuildInfo) get_program_build_info, cl_program program,
                             cl_device_id device) {
  std::size_t size = 0;
  (void)get_program_build_info(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  if (size == 0) return {};
  std::string bytes(size, '\0');
  (void)get_program_build_info(program, device, CL_PROGRAM_BUILD_LOG, size, bytes.data(), nullptr);
  return text_from_bytes(std::move(bytes));
}

}  // namespace dax::platform
