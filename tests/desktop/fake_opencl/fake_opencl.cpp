// The fake's entry points keep just enough state for the GPU miner: which
// objects are alive, the buffers' bytes, the kernel's arguments.
#include "fake_opencl/fake_opencl.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The order matters: release() uses the value as an index into "CQPKB", so a new kind needs its
// letter at the same place.
enum class Kind { Context, Queue, Program, Kernel, Buffer };

// Stands behind each handle the fake gives out. The storage is in cl_uint, so a kernel function
// can use it as aligned words, while bytes() gives the view for reads and writes at any offset.
// Objects other than buffers have no contents.
struct Object {
  Kind kind;
  std::vector<cl_uint> words;  // a buffer's contents, whole words
  cl_uchar* bytes() { return reinterpret_cast<cl_uchar*>(words.data()); }
  [[nodiscard]] std::size_t size() const { return byte_size; }
  // The size asked for, which the range checks use. It can be smaller than the storage: 5 bytes
  // take two words, but byte 5 is still out of range.
  std::size_t byte_size = 0;
};

// Shared by all entry points and guarded by the mutex. Each entry point takes the lock and the
// helpers below rely on it; a helper that locked again would block itself, as std::mutex isn't
// recursive.
struct State {
  std::mutex mutex;
  FakeClSetup setup;
  // Counts calls only for the function named in fail_function; see outcome().
  std::map<std::string, cl_uint> calls;
  // Owns the objects, keyed by the address that serves as the handle. Erasing an entry destroys
  // the object and ends its handle.
  std::map<const void*, std::unique_ptr<Object>> live;
  FakeClCounts counts{};
  // Slots 0, 1 and 3 hold buffers. Argument 2 is a plain number and goes to start_nonce instead.
  cl_mem args[4] = {};
  cl_uint start_nonce = 0;
};

State& state() {
  // Built on first use, so it is ready even for a call made while other static objects are still
  // being set up.
  static State s;
  return s;
}

// Platform and device ids are addresses inside these arrays.
char g_platforms[16];
char g_devices[64];

// These ids are only compared, never read through, so a distinct address is all they need.
cl_platform_id platform_id(cl_uint i) { return reinterpret_cast<cl_platform_id>(&g_platforms[i]); }
cl_device_id device_id(cl_uint i) { return reinterpret_cast<cl_device_id>(&g_devices[i]); }

// Gives null for an id that matches no configured device. The result points into the setup, so it
// is good only while the lock is held.
const FakeClDevice* find_device(cl_device_id id) {
  const State& s = state();
  for (cl_uint i = 0; i < s.setup.device_count; ++i) {
    if (device_id(i) == id) return &s.setup.devices[i];
  }
  return nullptr;
}

// The status the named entry point returns on this call.
cl_int outcome(std::string_view name) {
  State& s = state();
  if (s.setup.fail_function == nullptr || name != s.setup.fail_function) return CL_SUCCESS;
  // The count before this call decides. With fail_after 2, the calls numbered 0 and 1 succeed, and
  // the third and all later ones return fail_status.
  const cl_uint made = s.calls[std::string(name)]++;
  return made >= s.setup.fail_after ? s.setup.fail_status : CL_SUCCESS;
}

// Allows a case that outcome() can't produce: a create call that reports CL_SUCCESS but hands back
// a null handle.
bool returns_null(std::string_view name) {
  const State& s = state();
  return s.setup.null_function != nullptr && name == s.setup.null_function;
}

// Common end of the create calls, run after they have checked their own arguments. A call refused
// by those checks therefore doesn't count towards fail_after.
template <typename Handle>
Handle create(std::string_view name, Kind kind, cl_int* errcode_ret, std::size_t bytes = 0) {
  State& s = state();
  const cl_int status = outcome(name);
  // Written before the null return, so the caller gets a status in either case.
  if (errcode_ret != nullptr) *errcode_ret = status;
  if (status != CL_SUCCESS || returns_null(name)) return nullptr;
  // Rounds up to whole words, so 5 bytes give (5 + 3) / 4 = 2 words and 0 bytes give none.
  // Contents start as zeros.
  auto object = std::make_unique<Object>(Object{kind, std::vector<cl_uint>((bytes + 3) / 4, 0), bytes});
  // Taken while object still owns the memory; after the emplace below it is empty, though the
  // address stays the same.
  Handle handle = reinterpret_cast<Handle>(object.get());
  s.live.emplace(object.get(), std::move(object));
  ++s.counts.live_objects;
  ++s.counts.created;
  return handle;
}

// Searches by address and never reads through the handle, so a null or already released handle
// just gives null. A handle of another kind does too.
Object* alive(const void* handle, Kind kind) {
  State& s = state();
  auto it = s.live.find(handle);
  if (it == s.live.end() || it->second->kind != kind) return nullptr;
  return it->second.get();
}

// There is no reference count: the first release destroys the object. A second one, or a handle of
// the wrong kind, adds to bad_releases and returns the given status, so a test can notice it.
cl_int release(const void* handle, Kind kind, cl_int invalid) {
  State& s = state();
  if (alive(handle, kind) == nullptr) {
    ++s.counts.bad_releases;
    return invalid;
  }
  s.live.erase(handle);
  --s.counts.live_objects;
  // The counters are zeroed at setup, so the text is always terminated. The test below keeps the
  // last byte as the terminator; once the array is full, further letters are dropped.
  const std::size_t n = std::strlen(s.counts.release_order);
  if (n + 1 < sizeof s.counts.release_order) s.counts.release_order[n] = "CQPKB"[static_cast<int>(kind)];
  return CL_SUCCESS;
}

// Serves the usual two-step query: a call with a null value learns the size, a second one fetches
// the text. "abc" needs 4 bytes with its terminator. If the buffer is too small the size is still
// reported, but nothing is copied.
cl_int copy_out(std::string_view text, std::size_t size, void* value, std::size_t* size_ret) {
  const std::size_t needed = text.size() + 1;
  if (size_ret != nullptr) *size_ret = needed;
  if (value != nullptr) {
    if (size < needed) return CL_INVALID_VALUE;
    std::memcpy(value, text.data(), text.size());
    static_cast<char*>(value)[text.size()] = '\0';
  }
  return CL_SUCCESS;
}

// Copies the number in its own type, so the type of the setup field decides the size that is
// reported and required.
template <typename T>
cl_int number_out(T number, std::size_t size, void* value, std::size_t* size_ret) {
  if (size_ret != nullptr) *size_ret = sizeof number;
  if (value != nullptr) {
    if (size < sizeof number) return CL_INVALID_VALUE;
    std::memcpy(value, &number, sizeof number);
  }
  return CL_SUCCESS;
}

using Lock = std::lock_guard<std::mutex>;

}  // namespace

extern "C" {

// Starts a new scenario. Dropping the live objects makes older handles invalid, so releasing one
// later counts as a bad release. Only the struct is copied; what its pointers refer to, such as
// fail_function, must stay valid while the fake is used.
void fake_cl_setup(const FakeClSetup* setup) {
  State& s = state();
  Lock lock(s.mutex);
  s.setup = *setup;
  s.calls.clear();
  s.live.clear();
  s.counts = {};
  std::fill(std::begin(s.args), std::end(s.args), nullptr);
}

FakeClCounts fake_cl_counts() {
  State& s = state();
  Lock lock(s.mutex);
  return s.counts;
}

cl_int clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms) {
  State& s = state();
  Lock lock(s.mutex);
  if (const cl_int status = outcome("clGetPlatformIDs"); status != CL_SUCCESS) return status;
  if (num_platforms != nullptr) *num_platforms = s.setup.platform_count;
  // Fills at most num_entries ids, while the count above reports all of them. A null array skips
  // the loop.
  for (cl_uint i = 0; platforms != nullptr && i < std::min(num_entries, s.setup.platform_count); ++i) {
    platforms[i] = platform_id(i);
  }
  return CL_SUCCESS;
}

cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type, cl_uint num_entries, cl_device_id* devices,
                      cl_uint* num_devices) {
  State& s = state();
  Lock lock(s.mutex);
  if (const cl_int status = outcome("clGetDeviceIDs"); status != CL_SUCCESS) return status;
  cl_uint found = 0;
  for (cl_uint i = 0; i < s.setup.device_count; ++i) {
    const FakeClDevice& d = s.setup.devices[i];
    if (platform_id(d.platform) != platform || (d.type & device_type) == 0) continue;
    // found keeps rising after the array is full, so the caller learns the number of matches even
    // when it passed no array.
    if (devices != nullptr && found < num_entries) devices[found] = device_id(i);
    ++found;
  }
  if (num_devices != nullptr) *num_devices = found;
  // The count of 0 has already been written when no match turns into an error status.
  return found == 0 ? CL_DEVICE_NOT_FOUND : CL_SUCCESS;
}

cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param_name, std::size_t param_value_size, void* param_value,
                       std::size_t* param_value_size_ret) {
  State& s = state();
  Lock lock(s.mutex);
  if (const cl_int status = outcome("clGetDeviceInfo"); status != CL_SUCCESS) return status;
  const FakeClDevice* d = find_device(device);
  if (d == nullptr) return CL_INVALID_DEVICE;
  switch (param_name) {
    case CL_DEVICE_NAME:
      // Each property can be made to fail on its own for one device, whereas outcome() fails the
      // whole function.
      if (d->name_fails) return CL_INVALID_VALUE;
      return copy_out(d->name, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_VENDOR:
      if (d->vendor_fails) return CL_INVALID_VALUE;
      return copy_out(d->vendor, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_MAX_COMPUTE_UNITS:
      if (d->units_fail) return CL_INVALID_VALUE;
      return number_out(d->compute_units, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_GLOBAL_MEM_SIZE:
      if (d->memory_fails) return CL_INVALID_VALUE;
      return number_out(d->global_mem_bytes, param_value_size, param_value, param_value_size_ret);
    default: return CL_INVALID_VALUE;
  }
}

cl_context clCreateContext(const cl_context_properties*, cl_uint num_devices, const cl_device_id* devices,
                           void(CL_CALLBACK*)(const char*, const void*, std::size_t, void*), void*,
                           cl_int* errcode_ret) {
  State& s = state();
  Lock lock(s.mutex);
  // The count is tested first, so devices[0] is read only when there is one device.
  if (num_devices != 1 || find_device(devices[0]) == nullptr) {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_DEVICE;
    return nullptr;
  }
  return create<cl_context>("clCreateContext", Kind::Context, errcode_ret);
}

cl_command_queue clCreateCommandQueue(cl_context context, cl_device_id, cl_command_queue_properties,
                                      cl_int* errcode_ret) {
  State& s = state();
  Lock lock(s.mutex);
  if (alive(context, Kind::Context) == nullptr) {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_CONTEXT;
    return nullptr;
  }
  return create<cl_command_queue>("clCreateCommandQueue", Kind::Queue, errcode_ret);
}

cl_program clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings, const std::size_t*,
                                     cl_int* errcode_ret) {
  State& s = state();
  Lock lock(s.mutex);
  // Exactly one source string is accepted, but its text is neither read nor kept.
  if (alive(context, Kind::Context) == nullptr || count != 1 || strings == nullptr) {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_VALUE;
    return nullptr;
  }
  return create<cl_program>("clCreateProgramWithSource", Kind::Program, errcode_ret);
}

cl_int clBuildProgram(cl_program program, cl_uint, const cl_device_id*, const char* options,
                      void(CL_CALLBACK*)(cl_program, void*), void*) {
  State& s = state();
  Lock lock(s.mutex);
  if (alive(program, Kind::Program) == nullptr) return CL_INVALID_PROGRAM;
  // The options must match this text exactly; a missing or different string stops the build.
  if (options == nullptr || std::string_view(options) != "-cl-std=CL1.2") return CL_INVALID_BUILD_OPTIONS;
  // Nothing is compiled. The result comes from build_status alone, so naming this function in
  // fail_function has no effect.
  return s.setup.build_status;
}

cl_int clGetProgramBuildInfo(cl_program program, cl_device_id, cl_program_build_info param_name,
                             std::size_t param_value_size, void* param_value, std::size_t* param_value_size_ret) {
  State& s = state();
  Lock lock(s.mutex);
  if (alive(program, Kind::Program) == nullptr || param_name != CL_PROGRAM_BUILD_LOG) return CL_INVALID_VALUE;
  return copy_out(s.setup.build_log, param_value_size, param_value, param_value_size_ret);
}

cl_kernel clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret) {
  State& s = state();
  Lock lock(s.mutex);
  // Only this kernel name exists, whatever the source given to the program contained.
  if (alive(program, Kind::Program) == nullptr || std::string_view(kernel_name) != "scan_dax_firstsha") {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_KERNEL_NAME;
    return nullptr;
  }
  return create<cl_kernel>("clCreateKernel", Kind::Kernel, errcode_ret);
}

cl_mem clCreateBuffer(cl_context context, cl_mem_flags, std::size_t size, void*, cl_int* errcode_ret) {
  State& s = state();
  Lock lock(s.mutex);
  if (alive(context, Kind::Context) == nullptr) {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_CONTEXT;
    return nullptr;
  }
  return create<cl_mem>("clCreateBuffer", Kind::Buffer, errcode_ret, size);
}

cl_int clSetKernelArg(cl_kernel kernel, cl_uint arg_index, std::size_t arg_size, const void* arg_value) {
  State& s = state();
  Lock lock(s.mutex);
  // Runs before the argument checks, so calls with a bad kernel or index also count towards
  // fail_after.
  if (const cl_int status = outcome("clSetKernelArg"); status != CL_SUCCESS) return status;
  if (alive(kernel, Kind::Kernel) == nullptr) return CL_INVALID_KERNEL;
  if (arg_index > 3) return CL_INVALID_ARG_INDEX;
  if (arg_index == 2) {
    if (arg_size != sizeof(cl_uint)) return CL_INVALID_ARG_SIZE;
    std::memcpy(&s.start_nonce, arg_value, sizeof(cl_uint));
  } else {
    if (arg_size != sizeof(cl_mem)) return CL_INVALID_ARG_SIZE;
    // The handle is stored unchecked. Whether it still names a live buffer is tested at launch.
    std::memcpy(&s.args[arg_index], arg_value, sizeof(cl_mem));
  }
  return CL_SUCCESS;
}

cl_int clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool, std::size_t offset, std::size_t size,
                            const void* ptr, cl_uint, const cl_event*, cl_event*) {
  State& s = state();
  Lock lock(s.mutex);
  if (const cl_int status = outcome("clEnqueueWriteBuffer"); status != CL_SUCCESS) return status;
  Object* mem = alive(buffer, Kind::Buffer);
  // A dead queue and a dead buffer give the same status here.
  if (alive(queue, Kind::Queue) == nullptr || mem == nullptr) return CL_INVALID_MEM_OBJECT;
  if (offset + size > mem->size()) return CL_INVALID_VALUE;
  // The copy is done before returning, whatever the blocking flag says, so the caller may reuse
  // its memory at once. No event is produced.
  std::memcpy(mem->bytes() + offset, ptr, size);
  ++s.counts.buffer_writes;
  return CL_SUCCESS;
}

cl_int clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool, std::size_t offset, std::size_t size,
                           void* ptr, cl_uint, const cl_event*, cl_event*) {
  State& s = state();
  Lock lock(s.mutex);
  if (const cl_int status = outcome("clEnqueueReadBuffer"); status != CL_SUCCESS) return status;
  Object* mem = alive(buffer, Kind::Buffer);
  if (alive(queue, Kind::Queue) == nullptr || mem == nullptr) return CL_INVALID_MEM_OBJECT;
  if (offset + size > mem->size()) return CL_INVALID_VALUE;
  // The data is complete on return, because launches have also finished by then.
  std::memcpy(ptr, mem->bytes() + offset, size);
  return CL_SUCCESS;
}

cl_int clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint work_dim, const std::size_t* offset,
                              const std::size_t* global_size, const std::size_t* local_size, cl_uint, const cl_event*,
                              cl_event*) {
  State& s = state();
  Lock lock(s.mutex);
  if (const cl_int status = outcome("clEnqueueNDRangeKernel"); status != CL_SUCCESS) return status;
  if (alive(queue, Kind::Queue) == nullptr || alive(kernel, Kind::Kernel) == nullptr) return CL_INVALID_KERNEL;
  // Only a one-dimensional range starting at 0 with no chosen group size is accepted.
  if (work_dim != 1 || offset != nullptr || local_size != nullptr) return CL_INVALID_WORK_DIMENSION;
  // Looked up again at each launch, so a buffer released after clSetKernelArg is refused here.
  Object* midstate = alive(s.args[0], Kind::Buffer);
  Object* tail = alive(s.args[1], Kind::Buffer);
  Object* out = alive(s.args[3], Kind::Buffer);
  if (midstate == nullptr || tail == nullptr || out == nullptr) return CL_INVALID_KERNEL_ARGS;
  const std::size_t count = *global_size;
  // Each work item has eight words, or 32 bytes, of output: 1000 items need a buffer of 32000
  // bytes.
  if (count * 8 * sizeof(cl_uint) > out->size()) return CL_INVALID_GLOBAL_WORK_SIZE;
  // Counts accepted launches only; those refused above don't appear.
  ++s.counts.launches;
  cl_uint* words = out->words.data();
  if (s.setup.kernel == nullptr) {
    // Without a kernel function, the output of all items is zeroed, so results of an earlier
    // launch can't remain.
    std::fill_n(words, count * 8, 0U);
  } else {
    // Runs on the calling thread with the mutex held. The function must not call back into the
    // fake, which would wait for the same lock.
    s.setup.kernel(midstate->words.data(), tail->bytes(), s.start_nonce, count, words, s.setup.kernel_context);
  }
  return CL_SUCCESS;
}

cl_int clFinish(cl_command_queue queue) {
  State& s = state();
  Lock lock(s.mutex);
  // Enqueued work is already done, so there is nothing to wait for; the call only gives a place to
  // fail.
  if (const cl_int status = outcome("clFinish"); status != CL_SUCCESS) return status;
  return alive(queue, Kind::Queue) == nullptr ? CL_INVALID_COMMAND_QUEUE : CL_SUCCESS;
}

cl_int clReleaseMemObject(cl_mem memobj) {
  // The release calls don't go through outcome(), so fail_function can't make them fail.
  Lock lock(state().mutex);
  return release(memobj, Kind::Buffer, CL_INVALID_MEM_OBJECT);
}

cl_int clReleaseKernel(cl_kernel kernel) {
  Lock lock(state().mutex);
  return release(kernel, Kind::Kernel, CL_INVALID_KERNEL);
}

cl_int clReleaseProgram(cl_program program) {
  Lock lock(state().mutex);
  return release(program, Kind::Program, CL_INVALID_PROGRAM);
}

cl_int clReleaseCommandQueue(cl_command_queue command_queue) {
  Lock lock(state().mutex);
  return release(command_queue, Kind::Queue, CL_INVALID_COMMAND_QUEUE);
}

#ifndef DAX_FAKE_OPENCL_WITHOUT_RELEASE_CONTEXT
// Defining the macro leaves this one symbol out, so a caller that looks entry points up by name
// won't find it. Releasing a context leaves objects made from it alive; each needs its own
// release.
cl_int clReleaseContext(cl_context context) {
  Lock lock(state().mutex);
  return release(context, Kind::Context, CL_INVALID_CONTEXT);
}
#endif
}
