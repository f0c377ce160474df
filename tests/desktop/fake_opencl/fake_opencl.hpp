// A stand-in for the system's OpenCL library, built as a shared object the
// GPU miner opens by path. The test sets its platforms, devices, failures and
// kernel through fake_cl_setup (found with dlsym on the same library) and
// reads what was created and released through fake_cl_counts.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstddef>

extern "C" {

struct FakeClDevice {
  const char* name = "Fake Device";
  const char* vendor = "Fake Vendor";
  cl_uint compute_units = 8;
  cl_ulong global_mem_bytes = cl_ulong{1} << 30;
  cl_device_type type = CL_DEVICE_TYPE_GPU;
  cl_uint platform = 0;  // index of the platform it belongs to
  bool name_fails = false;
  bool vendor_fails = false;
  bool units_fail = false;
  bool memory_fails = false;
};

// The kernel's work: `count` items from `start`, 8 words each into `out`.
using FakeClKernel = void (*)(const cl_uint* midstate, const cl_uchar* tail, cl_uint start, std::size_t count,
                              cl_uint* out, void* context);

struct FakeClSetup {
  cl_uint platform_count = 1;
  const FakeClDevice* devices = nullptr;
  cl_uint device_count = 0;
  // The entry point named here succeeds `fail_after` times, then returns
  // `fail_status` (creating calls through their status and a null object).
  const char* fail_function = nullptr;
  cl_int fail_status = CL_OUT_OF_RESOURCES;
  cl_uint fail_after = 0;
  // A creating entry point that reports success with a null object.
  const char* null_function = nullptr;
  cl_int build_status = CL_SUCCESS;
  const char* build_log = "";
  FakeClKernel kernel = nullptr;  // none: zero states
  void* kernel_context = nullptr;
};

struct FakeClCounts {
  long live_objects;   // created and not yet released
  long created;        // objects ever created
  long bad_releases;   // releases of something not alive
  long buffer_writes;  // clEnqueueWriteBuffer calls
  long launches;       // clEnqueueNDRangeKernel calls
  // One letter per release, in order: C context, Q queue, P program,
  // K kernel, B buffer (the first 63).
  char release_order[64];
};

// Replaces the set-up and clears every count; the pointers must stay valid
// while the library is used.
void fake_cl_setup(const FakeClSetup* setup);
FakeClCounts fake_cl_counts();

using FakeClSetupFn = void (*)(const FakeClSetup*);
using FakeClCountsFn = FakeClCounts (*)();
}
