// The GPU miner against a stand-in OpenCL library: set-up and scan failures
// with their notices, device choice, the batch loop, and every OpenCL object
// released on every path.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chain/pow_search.hpp"
#include "consensus/block_template.hpp"
#include "crypto/hash.hpp"
#include "fake_opencl/fake_opencl.hpp"
#include "mining/gpu_device.hpp"
#include "mining/gpu_miner.hpp"
#include "support/gpu_harness.hpp"

namespace dax::desktop {
namespace {

using test::GpuHarness;
using test::notices;

// The tests compare whole notices, and the cause follows these prefixes directly, so the trailing
// space is part of the text. The first prefix belongs to failures before the device is announced,
// the second to failures after it.
constexpr const char* kUnavailable = "OpenCL GPU unavailable; CPU mining continues. ";
constexpr const char* kScanFailed = "OpenCL scan failed; CPU mining continues. ";

// The stand-in library, opened by the test to set it up; the miner's own
// open of the same path gets the same instance.
class FakeOpenCl {
 public:
  // A failed load is recorded with ADD_FAILURE because the ASSERT macros cannot be used in a
  // constructor. The function pointers then stay null, so set and counts may be called only after
  // a successful load.
  explicit FakeOpenCl(const char* path = DAX_FAKE_OPENCL_PATH) : path_(path) {
    handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      ADD_FAILURE() << ::dlerror();
      return;
    }
    setup_ = reinterpret_cast<FakeClSetupFn>(::dlsym(handle_, "fake_cl_setup"));
    counts_ = reinterpret_cast<FakeClCountsFn>(::dlsym(handle_, "fake_cl_counts"));
  }
  // The object owns one dlopen reference. A copy would close the same handle a second time.
  FakeOpenCl(const FakeOpenCl&) = delete;
  FakeOpenCl& operator=(const FakeOpenCl&) = delete;
  ~FakeOpenCl() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  // The list moves into devices_ before its address is taken, so the pointer handed to the library
  // stays valid until the next set or the end of this object. Device fields that the caller filled
  // in setup are overwritten. Call this before the miner runs.
  void set(FakeClSetup setup, std::vector<FakeClDevice> devices) {
    devices_ = std::move(devices);
    setup.devices = devices_.data();
    setup.device_count = static_cast<cl_uint>(devices_.size());
    setup_(&setup);
  }
  [[nodiscard]] FakeClCounts counts() const { return counts_(); }

  // Names just the path this object opened, so the miner cannot pick up a real OpenCL driver of
  // the machine and the counts read here are those of its own run.
  [[nodiscard]] GpuSetupOptions options(cl_device_type type = CL_DEVICE_TYPE_GPU) const {
    GpuSetupOptions o;
    o.library_names = {path_};
    o.device_type = type;
    return o;
  }

 private:
  std::string path_;
  void* handle_ = nullptr;
  FakeClSetupFn setup_ = nullptr;
  FakeClCountsFn counts_ = nullptr;
  std::vector<FakeClDevice> devices_;
};

// Sets no memory size, so the FakeClDevice default applies, which the labels below show as 1.0 GB.
// Passing units and platform lets a case tie two devices or spread them over platforms.
FakeClDevice gpu(const char* name = "Fake Device", const char* vendor = "Fake Vendor", cl_uint units = 8,
                 cl_uint platform = 0) {
  FakeClDevice d;
  d.name = name;
  d.vendor = vendor;
  d.compute_units = units;
  d.platform = platform;
  return d;
}

// The kernel's work done on the host, item by item.
void honest_kernel(const cl_uint* midstate, const cl_uchar* tail, cl_uint start, std::size_t count, cl_uint* out,
                   void*) {
  // Item k tests nonce start + k and owns the eight words from out + k * 8: item 2 fills words 16
  // to 23. The miner relies on this layout to turn an item's index back into a nonce.
  for (std::size_t k = 0; k < count; ++k) {
    const auto state = test::first_sha_state(midstate, tail, static_cast<std::uint32_t>(start + k));
    std::memcpy(out + k * 8, state.data(), 32);
  }
}

// Records each launch and sets the stop flag after `stop_after` of them;
// its states never meet the target.
struct LaunchLog {
  struct Launch {
    std::uint32_t start;
    std::size_t count;
    // Copied out of the kernel's argument, so that launches can be compared after the run to tell
    // whether they worked on the same candidate.
    std::array<std::uint32_t, 8> midstate;
  };
  std::vector<Launch> launches;
  std::size_t stop_after = 1;
  // Must point at the harness's stop flag before the miner runs, since kernel stores through it
  // without a null check.
  std::atomic<bool>* stop = nullptr;
  sha256_core::State miss{};

  // Static, so that it fits the library's plain function pointer; the log comes back through the
  // context pointer, which has to outlive the run.
  static void kernel(const cl_uint* midstate, const cl_uchar*, cl_uint start, std::size_t count, cl_uint* out,
                     void* context) {
    auto& log = *static_cast<LaunchLog*>(context);
    Launch launch{start, count, {}};
    std::memcpy(launch.midstate.data(), midstate, 32);
    log.launches.push_back(launch);
    // Fills the output of every item, so the host check works on known states and not on whatever
    // the buffer held before.
    for (std::size_t k = 0; k < count; ++k) std::memcpy(out + k * 8, log.miss.data(), 32);
    // The flag goes up while the launch is still running. The miner finishes and counts that batch
    // before it ends, which is why the tests below expect the hashes of the last launch in the
    // total.
    if (log.launches.size() >= log.stop_after) log.stop->store(true);
  }
};

// In compact form 0x20 is the length in bytes and 0x7fffff the leading digits, so the target is
// just under half of the 256-bit range. About every second hash meets it, and an honest kernel
// finds a block within a few nonces.
Target regtest_target() { return compact_to_target(0x207fffff).value(); }

class GpuMinerFakeTest : public ::testing::Test {
 protected:
  // Runs the miner to its end and checks nothing OpenCL made is left alive.
  std::vector<MinerEvent> run(const GpuSetupOptions& options, std::uint8_t percent = 100) {
    // The counts are read once the miner has returned, when everything it made must be gone again.
    // live_objects shows a missed release, bad_releases a wrong one. EXPECT is used because a
    // function that returns a value cannot use ASSERT.
    run_opencl_miner(harness.job(percent), options);
    const FakeClCounts counts = fake.counts();
    EXPECT_EQ(counts.live_objects, 0);
    EXPECT_EQ(counts.bad_releases, 0);
    return harness.drain();
  }

  GpuHarness harness;
  FakeOpenCl fake;
};

TEST_F(GpuMinerFakeTest, SetUpFailuresEndTheThreadWithOneNotice) {
  struct Case {
    const char* what;
    FakeClSetup setup;
    std::vector<FakeClDevice> devices;
    std::string cause;
  };
  // `after` is the number of calls let through before the failure. With clGetPlatformIDs, 0 breaks
  // the call that asks for the count and 1 the following call that fetches the list.
  auto failing = [](const char* function, cl_uint after = 0) {
    FakeClSetup s;
    s.fail_function = function;
    s.fail_after = after;
    return s;
  };
  // Covers a create call that hands back null without reporting an error. The miner has to check
  // the handle as well as the error code, and its notice then reads "returned null" with no
  // number.
  auto null_from = [](const char* function) {
    FakeClSetup s;
    s.null_function = function;
    return s;
  };
  FakeClSetup no_platforms;
  no_platforms.platform_count = 0;
  FakeClSetup bad_build;
  bad_build.build_status = CL_BUILD_PROGRAM_FAILURE;
  bad_build.build_log = "<source>:3:1: error: unknown type 'uint9'\n";
  FakeClDevice processor = gpu("Some CPU");
  processor.type = CL_DEVICE_TYPE_CPU;

  const std::vector<Case> cases = {
      {"zero platforms", no_platforms, {gpu()}, "No OpenCL platforms found"},
      {"platform count", failing("clGetPlatformIDs"), {gpu()}, "clGetPlatformIDs(count) failed with OpenCL error -5"},
      {"platform list", failing("clGetPlatformIDs", 1), {gpu()}, "clGetPlatformIDs(list) failed with OpenCL error -5"},
      {"only a processor", {}, {processor}, "No OpenCL GPU device found"},
      {"device count fails: platform skipped", failing("clGetDeviceIDs"), {gpu()}, "No OpenCL GPU device found"},
      {"device list", failing("clGetDeviceIDs", 1), {gpu()}, "clGetDeviceIDs(list) failed with OpenCL error -5"},
      {"context", failing("clCreateContext"), {gpu()}, "clCreateContext failed with OpenCL error -5"},
      {"null context", null_from("clCreateContext"), {gpu()}, "clCreateContext returned null"},
      {"queue", failing("clCreateCommandQueue"), {gpu()}, "clCreateCommandQueue failed with OpenCL error -5"},
      {"null queue", null_from("clCreateCommandQueue"), {gpu()}, "clCreateCommandQueue returned null"},
      {"program",
       failing("clCreateProgramWithSource"),
       {gpu()},
       "clCreateProgramWithSource failed with OpenCL error -5"},
      {"null program", null_from("clCreateProgramWithSource"), {gpu()}, "clCreateProgramWithSource returned null"},
      {"kernel build",
       bad_build,
       {gpu()},
       "OpenCL kernel build failed (-11): <source>:3:1: error: unknown type 'uint9'\n"},
      {"kernel", failing("clCreateKernel"), {gpu()}, "clCreateKernel failed with OpenCL error -5"},
      {"null kernel", null_from("clCreateKernel"), {gpu()}, "clCreateKernel returned null"},
      {"output buffer", failing("clCreateBuffer", 2), {gpu()}, "clCreateBuffer failed with OpenCL error -5"},
      {"null buffer", null_from("clCreateBuffer"), {gpu()}, "clCreateBuffer returned null"},
  };
  // A single event means that the notice is all the listener gets: no GpuStarted comes before it,
  // because the device is announced only when set-up is complete.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.set(c.setup, c.devices);
    const auto events = run(fake.options());
    EXPECT_EQ(notices(events), std::vector<std::string>{kUnavailable + c.cause});
    EXPECT_EQ(events.size(), 1U);
    EXPECT_FALSE(harness.block());
    EXPECT_EQ(fake.counts().launches, 0);
  }
  // What a set-up made before its failing step goes in the reverse order.
  FakeClSetup s;
  s.fail_function = "clCreateBuffer";
  s.fail_after = 2;
  fake.set(s, {gpu()});
  run(fake.options());
  // Two buffers were made before the third creation failed, hence two B here and three after a
  // full run. The kernel, program, queue and context follow, so nothing is released before the
  // objects made from it.
  EXPECT_STREQ(fake.counts().release_order, "BBKPQC");
}

TEST_F(GpuMinerFakeTest, LibraryThatIsMissingOrIncomplete) {
  GpuSetupOptions missing;
  missing.library_names = {"/nonexistent/libOpenCL.so.1", "/nonexistent/libOpenCL.so"};
  run_opencl_miner(harness.job(), missing);
  EXPECT_EQ(notices(harness.drain()),
            std::vector<std::string>{std::string(kUnavailable) +
                                     "libOpenCL.so.1 not found. Install/update AMD/Nvidia GPU drivers with OpenCL "
                                     "support."});

  // The first name that opens is the one used, and every entry point must be in it.
  GpuSetupOptions partial;
  // The complete library stands last on purpose: it would work, but the search ends at the first
  // name that opens, so the missing function is reported and no further name is tried.
  partial.library_names = {"/nonexistent/libOpenCL.so.1", DAX_FAKE_OPENCL_PARTIAL_PATH, DAX_FAKE_OPENCL_PATH};
  run_opencl_miner(harness.job(), partial);
  EXPECT_EQ(notices(harness.drain()),
            std::vector<std::string>{std::string(kUnavailable) + "OpenCL function not found: clReleaseContext"});
}

TEST_F(GpuMinerFakeTest, FailingSetUpOverManyCyclesLeavesNothingAlive) {
  // Each cycle starts a new thread that repeats the whole set-up.
  for (const char* step : {"clCreateKernel", "clCreateBuffer"}) {
    FakeClSetup s;
    s.fail_function = step;
    s.fail_after = 0;
    fake.set(s, {gpu()});
    long created = 0;
    // `created` keeps growing over the cycles. Checking that it rises proves that each cycle
    // really made objects before it failed; without that, zero live objects would also be the
    // result of a set-up that made nothing.
    for (int cycle = 0; cycle < 20; ++cycle) {
      run_opencl_miner(harness.job(), fake.options());
      const FakeClCounts counts = fake.counts();
      ASSERT_EQ(counts.live_objects, 0) << step << " cycle " << cycle;
      ASSERT_EQ(counts.bad_releases, 0);
      ASSERT_GT(counts.created, created);
      created = counts.created;
    }
  }
}

TEST_F(GpuMinerFakeTest, DeviceChoiceAndLabel) {
  struct Case {
    const char* what;
    std::vector<FakeClDevice> devices;
    cl_device_type type;
    std::string label;
  };
  // With the vendor unreadable, the bonus can come only from the name. The rival device has the
  // same 20 units, so the bonus decides, and the label leaves the vendor out.
  FakeClDevice radeon = gpu("Radeon RX 7600", "", 20);
  radeon.vendor_fails = true;
  // Failed queries do not rule a device out. The label falls back to "OpenCL GPU", one compute
  // unit and no memory.
  FakeClDevice unreadable = gpu("", "", 0);
  unreadable.name_fails = true;
  unreadable.vendor_fails = true;
  unreadable.units_fail = true;
  unreadable.memory_fails = true;
  FakeClDevice big_cpu = gpu("Big CPU", "Fake Vendor", 64);
  big_cpu.type = CL_DEVICE_TYPE_CPU;
  FakeClDevice padded = gpu("  Fake Device \t", " Fake Vendor ");
  // 3 * 2^29 bytes are 1.5 GiB, which the label shows as 1.5 GB: the unit is 2^30 bytes, whatever
  // its name says.
  padded.global_mem_bytes = 3 * (cl_ulong{1} << 29);

  const std::vector<Case> cases = {
      {"NVIDIA name over an AMD vendor, across platforms",
       {gpu("AMD Radeon Pro", "Advanced Micro Devices, Inc.", 20, 0), gpu("NVIDIA GeForce", "", 20, 1)},
       CL_DEVICE_TYPE_GPU,
       "NVIDIA GeForce (20 CU, 1.0 GB)"},
      {"Radeon name, vendor unreadable",
       {gpu("Plain", "Other", 20), radeon},
       CL_DEVICE_TYPE_GPU,
       "Radeon RX 7600 (20 CU, 1.0 GB)"},
      {"equal scores: the first seen stays",
       {gpu("First", "Same"), gpu("Second", "Same")},
       CL_DEVICE_TYPE_GPU,
       "First (Same, 8 CU, 1.0 GB)"},
      {"nothing readable", {unreadable}, CL_DEVICE_TYPE_GPU, "OpenCL GPU (1 CU, 0.0 GB)"},
      {"texts trimmed", {padded}, CL_DEVICE_TYPE_GPU, "Fake Device (Fake Vendor, 8 CU, 1.5 GB)"},
      {"the processor is no GPU", {big_cpu, gpu()}, CL_DEVICE_TYPE_GPU, "Fake Device (Fake Vendor, 8 CU, 1.0 GB)"},
      {"unless the processor is asked for",
       {big_cpu, gpu()},
       CL_DEVICE_TYPE_CPU,
       "Big CPU (Fake Vendor, 64 CU, 1.0 GB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClSetup s;
    // The first case puts its better device on platform 1, so two platforms are needed. In the
    // other cases the second platform has no devices, and the search has to get past it.
    s.platform_count = 2;
    fake.set(s, c.devices);
    harness.stop->store(true);  // set up, announce, then end
    const auto events = run(fake.options(c.type));
    const auto started = test::events_of<miner_event::GpuStarted>(events);
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(started[0].device, c.label);
    harness.stop->store(false);
  }
}

// The score is units * 100,000, plus memory in whole 16 MiB steps, plus 10^10 for an NVIDIA match
// and 10^9 for an AMD match. Thus 16,777,215 bytes add 0 and 4 GiB add 256. A name that matches
// both, such as "Radeon RTX", gets both bonuses. The last row takes the largest units and memory
// and shows that the sum does not wrap.
TEST(GpuDeviceScore, BonusesAndSizes) {
  struct Case {
    const char* name;
    const char* vendor;
    std::uint32_t units;
    std::uint64_t memory;
    DeviceScore score;
  };
  const std::uint64_t gib = std::uint64_t{1} << 30;
  const std::vector<Case> cases = {
      {"Iris Xe", "Intel(R) Corporation", 96, 0, 9'600'000},
      {"Iris Xe", "Intel(R) Corporation", 1, 16'777'215, 100'000},
      {"Iris Xe", "Intel(R) Corporation", 1, 4 * gib, 100'000 + 256},
      {"GeForce RTX 4090", "", 128, 0, 12'800'000 + 10'000'000'000ULL},
      {"GTX 1080", "", 1, 0, 100'000 + 10'000'000'000ULL},
      {"Device", "NVIDIA Corporation", 1, 0, 100'000 + 10'000'000'000ULL},
      {"gfx1100", "Advanced Micro Devices, Inc.", 1, 0, 100'000 + 1'000'000'000ULL},
      {"gfx1100", "AMD", 1, 0, 100'000 + 1'000'000'000ULL},
      {"AMD RADEON", "", 1, 0, 100'000 + 1'000'000'000ULL},
      {"Radeon RTX", "", 1, 0, 100'000 + 11'000'000'000ULL},
      {"Device", "Vendor", 4'294'967'295U, ~std::uint64_t{0},
       DeviceScore{4'294'967'295U} * 100'000 + (~std::uint64_t{0} >> 24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.vendor);
    EXPECT_TRUE(gpu_device_score(c.name, c.vendor, c.units, c.memory) == c.score);
  }
  // 12 GiB and a quarter is 12.25, an exact tie at one decimal, and it is shown as 12.2 and not
  // 12.3.
  EXPECT_EQ(gpu_device_label("GPU", "Vendor", 40, 12 * gib + gib / 4), "GPU (Vendor, 40 CU, 12.2 GB)");
  EXPECT_EQ(gpu_device_label("GPU", "", 40, 0), "GPU (40 CU, 0.0 GB)");
}

TEST_F(GpuMinerFakeTest, FindHandsOverABlockTheProcessorAccepts) {
  fake.set({.kernel = honest_kernel}, {gpu()});
  const auto events = run(fake.options());

  const auto block = harness.block();
  ASSERT_TRUE(block);
  EXPECT_TRUE(harness.flags->cycle_end.load());
  EXPECT_TRUE(check_proof_of_work(block->header).value());
  // The GPU series of extra nonces, and the nonce a plain search finds first.
  const auto& script = block->transactions.at(0).inputs.at(0).signature_script;
  std::uint64_t extra_nonce = 0;
  // The extra nonce is eight little-endian bytes from offset 4 of the script. The loop starts at
  // the highest byte, so each shift makes room for the next lower one.
  for (int i = 7; i >= 0; --i) extra_nonce = (extra_nonce << 8) | script.at(4 + static_cast<std::size_t>(i));
  EXPECT_EQ(extra_nonce, kGpuExtraNonceStart);
  // The processor's own search from nonce 0 must stop at the same nonce, which proves that the
  // miner took the first hit of the batch and not just some valid one.
  EXPECT_EQ(NonceSearch::prepare(block->header).value().find(0, kNonceSpace), block->header.nonce);

  const auto started = test::events_of<miner_event::GpuStarted>(events);
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].device, "Fake Device (Fake Vendor, 8 CU, 1.0 GB)");
  EXPECT_EQ(started[0].batch, 4096U);
  EXPECT_EQ(started[0].height, 1U);
  EXPECT_EQ(started[0].gpu_percent, 100);
  const auto stats = test::events_of<miner_event::GpuStats>(events);
  ASSERT_EQ(stats.size(), 1U);
  EXPECT_EQ(stats[0].device, started[0].device);
  EXPECT_EQ(stats[0].total_hashes, 4096U);
  EXPECT_EQ(stats[0].batch, 4096U);
  EXPECT_GT(stats[0].rate, 0);
  EXPECT_TRUE(notices(events).empty());
  // The whole batch counts as hashed even though the hit lies somewhere inside it, because the
  // device worked through all 4096 items.
  EXPECT_EQ(harness.flags->gpu_hashes.load(), 4096U);
  EXPECT_EQ(fake.counts().launches, 1);
  // One write for the midstate and one for the tail. The third buffer is the output, which the
  // host only reads.
  EXPECT_EQ(fake.counts().buffer_writes, 2);
  EXPECT_STREQ(fake.counts().release_order, "BBBKPQC");  // the reverse of creation
}

// On its first launch it plants a state that passes the host's check at the
// first nonce whose real header misses the target; honest afterwards.
struct LyingKernel {
  Target target = regtest_target();
  sha256_core::State pass = test::state_meeting(target, true);
  sha256_core::State miss = test::state_meeting(target, false);
  int launches = 0;
  std::uint32_t planted_nonce = 0;

  static void kernel(const cl_uint* midstate, const cl_uchar* tail, cl_uint start, std::size_t count, cl_uint* out,
                     void* context) {
    auto& self = *static_cast<LyingKernel*>(context);
    // The honest states are written first and then partly overwritten, so the items after the
    // planted one keep their real results.
    honest_kernel(midstate, tail, start, count, out, nullptr);
    if (self.launches++ > 0) return;
    for (std::size_t k = 0; k < count; ++k) {
      const auto real = test::first_sha_state(midstate, tail, static_cast<std::uint32_t>(start + k));
      // Items before the planted one get `miss`, even where their real hash meets the target;
      // otherwise the host would stop at a genuine hit first. If nonces 0 and 1 really meet the
      // target and 2 does not, slots 0 and 1 get `miss`, slot 2 gets `pass`, and planted_nonce is
      // 2.
      if (!hash_meets_target(test::second_sha(real), self.target)) {
        std::memcpy(out + k * 8, self.pass.data(), 32);
        self.planted_nonce = static_cast<std::uint32_t>(start + k);
        return;
      }
      std::memcpy(out + k * 8, self.miss.data(), 32);
    }
  }
};

TEST_F(GpuMinerFakeTest, HitTheProcessorRejectsIsIgnoredAndTheScanGoesOn) {
  LyingKernel lying;
  fake.set({.kernel = LyingKernel::kernel, .kernel_context = &lying}, {gpu()});
  // One percent gives the smallest batch, 64 items, so the planted hit and the real one fall into
  // different launches.
  const auto events = run(fake.options(), 1);

  EXPECT_EQ(notices(events), std::vector<std::string>{"GPU candidate failed CPU PoW verification and was ignored."});
  const auto block = harness.block();
  ASSERT_TRUE(block);
  EXPECT_TRUE(check_proof_of_work(block->header).value());
  // Found in the second batch of 64, on the same candidate.
  EXPECT_EQ(fake.counts().launches, 2);
  EXPECT_EQ(fake.counts().buffer_writes, 2);
  // The comparison starts at 64 because the miner drops the rest of a batch after a rejected hit:
  // genuine hits behind the planted one are passed over, and the scan goes on with the next batch.
  EXPECT_EQ(NonceSearch::prepare(block->header).value().find(64, kNonceSpace), block->header.nonce);
  EXPECT_LT(lying.planted_nonce, 64U);
}

TEST_F(GpuMinerFakeTest, BatchSizeFollowsThePowerAndTheFirstStatsFollowTheFirstBatch) {
  // The batch is 4096 * percent / 100, rounded down, but at least 64, with the percentage capped
  // at 100. So 2 gives 81 (81.92), 3 gives 122 (122.88), 1 would give 40 and is raised to 64, and
  // 255 counts as 100.
  const std::vector<std::pair<std::uint8_t, std::uint64_t>> cases = {{0, 64},    {1, 64},    {2, 81},     {3, 122},
                                                                     {50, 2048}, {99, 4055}, {100, 4096}, {255, 4096}};
  for (const auto& [percent, batch] : cases) {
    SCOPED_TRACE(static_cast<int>(percent));
    LaunchLog log;
    log.stop = harness.stop.get();
    log.miss = test::state_meeting(regtest_target(), false);
    fake.set({.kernel = LaunchLog::kernel, .kernel_context = &log}, {gpu()});
    // The previous case's kernel left the stop flag set, and with it this run would end before its
    // first launch. The hash counter is cleared too, since it adds up over runs.
    harness.stop->store(false);
    harness.flags->gpu_hashes.store(0);
    const auto events = run(fake.options(), percent);

    ASSERT_EQ(events.size(), 2U);
    const auto* started = std::get_if<miner_event::GpuStarted>(&events[0]);
    const auto* stats = std::get_if<miner_event::GpuStats>(&events[1]);
    ASSERT_TRUE(started && stats);
    EXPECT_EQ(started->batch, batch);
    // The event carries the percentage as it was given, so 255 is reported as 255 although the
    // batch is that of 100.
    EXPECT_EQ(started->gpu_percent, percent);
    EXPECT_EQ(stats->batch, batch);
    EXPECT_EQ(stats->total_hashes, batch);
    EXPECT_EQ(stats->height, 1U);
    ASSERT_EQ(log.launches.size(), 1U);
    EXPECT_EQ(log.launches[0].count, batch);
    EXPECT_EQ(log.launches[0].start, 0U);
    EXPECT_EQ(harness.flags->gpu_hashes.load(), batch);
    EXPECT_FALSE(harness.block());
  }
}

TEST_F(GpuMinerFakeTest, LastBatchOfACandidateEndsAtTheNonceSpaceThenTheNextExtraNonce) {
  LaunchLog log;
  log.stop = harness.stop.get();
  log.stop_after = 3;
  log.miss = test::state_meeting(regtest_target(), false);
  fake.set({.kernel = LaunchLog::kernel, .kernel_context = &log}, {gpu()});
  GpuSetupOptions options = fake.options();
  // Leaves 4196 nonces: one full batch of 4096 and a rest of 100. The second launch must be cut to
  // that rest, or start + k would wrap round to nonces from 0 up. The next candidate starts at
  // first_nonce again and not at 0.
  options.first_nonce = kNonceSpace - 4096 - 100;
  run(options);

  ASSERT_EQ(log.launches.size(), 3U);
  EXPECT_EQ(log.launches[0].start, kNonceSpace - 4196);
  EXPECT_EQ(log.launches[0].count, 4096U);
  EXPECT_EQ(log.launches[1].start, kNonceSpace - 100);
  EXPECT_EQ(log.launches[1].count, 100U);  // start + count reaches 2^32 exactly
  EXPECT_EQ(log.launches[2].start, kNonceSpace - 4196);
  EXPECT_EQ(log.launches[0].midstate, log.launches[1].midstate);
  EXPECT_NE(log.launches[1].midstate, log.launches[2].midstate);  // a new coinbase
  EXPECT_EQ(fake.counts().buffer_writes, 4);                      // midstate and tail once per candidate
  // 8292 in all. The short batch adds its real 100 items and not the full batch size.
  EXPECT_EQ(harness.flags->gpu_hashes.load(), 4096U + 100 + 4096);
}

TEST_F(GpuMinerFakeTest, FlagsSetBeforeTheScanEndItAfterTheAnnouncement) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop" : "cycle end");
    fake.set({.kernel = honest_kernel}, {gpu()});
    // Just one of the two flags is set in each pass, so each has to end the scan by itself. The
    // honest kernel would find a block at once if a launch still took place.
    harness.stop->store(stop);
    harness.flags->cycle_end.store(!stop);
    const auto events = run(fake.options());
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<miner_event::GpuStarted>(events[0]));
    EXPECT_EQ(fake.counts().launches, 0);
    EXPECT_FALSE(harness.block());
  }
}

TEST_F(GpuMinerFakeTest, ScanFailuresEndTheThreadWithOneNotice) {
  struct Case {
    const char* function;
    cl_uint after;
    std::string cause;
  };
  // `after` picks the call within the scan: the first buffer write carries the midstate and the
  // second the tail, while clSetKernelArg fails on its third call. No case sets an error code, so
  // the -5 is what FakeClSetup holds by default.
  const std::vector<Case> cases = {
      {"clEnqueueWriteBuffer", 0, "clEnqueueWriteBuffer(midstate) failed with OpenCL error -5"},
      {"clEnqueueWriteBuffer", 1, "clEnqueueWriteBuffer(tail) failed with OpenCL error -5"},
      {"clSetKernelArg", 2, "clSetKernelArg failed with OpenCL error -5"},
      {"clEnqueueNDRangeKernel", 0, "clEnqueueNDRangeKernel failed with OpenCL error -5"},
      {"clFinish", 0, "clFinish failed with OpenCL error -5"},
      {"clEnqueueReadBuffer", 0, "clEnqueueReadBuffer(first_sha_digest) failed with OpenCL error -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    FakeClSetup s;
    s.fail_function = c.function;
    s.fail_after = c.after;
    s.kernel = LaunchLog::kernel;  // never reached on a hit: the run ends first
    LaunchLog log;
    log.stop = harness.stop.get();
    // Far more launches than the run gets to, so the log does not raise the stop flag and the
    // OpenCL failure alone ends the scan. No GpuStats event follows, because the first batch does
    // not complete.
    log.stop_after = 100;
    s.kernel_context = &log;
    fake.set(s, {gpu()});
    const auto events = run(fake.options());
    ASSERT_EQ(events.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<miner_event::GpuStarted>(events[0]));
    EXPECT_EQ(notices(events), std::vector<std::string>{kScanFailed + c.cause});
    EXPECT_FALSE(harness.block());
  }
}

TEST_F(GpuMinerFakeTest, CandidateFailuresEndTheThreadWithOneNotice) {
  fake.set({.kernel = honest_kernel}, {gpu()});
  // A subsidy above the supply cap: the template cannot be built.
  harness.config.consensus.initial_subsidy_atoms = 2'100'000'000'000'001;
  auto job = harness.job();
  // Builds the same template with the same inputs to get the exact error text, so the test does
  // not repeat the wording. It has to come before the job is moved into the miner.
  const auto expected =
      build_block_template(*job.inputs.chain, *job.inputs.config, job.inputs.payout, kGpuExtraNonceStart);
  ASSERT_FALSE(expected.ok());
  run_opencl_miner(std::move(job), fake.options());
  const auto events = harness.drain();
  EXPECT_EQ(notices(events),
            std::vector<std::string>{"GPU candidate build failed; CPU mining continues. " + expected.error().chain()});
  EXPECT_EQ(fake.counts().launches, 0);
  // Checked by hand because this test calls the miner directly instead of through run, which makes
  // a job of its own. The OpenCL set-up has already succeeded when the template fails, so there
  // are objects to release.
  EXPECT_EQ(fake.counts().live_objects, 0);
}

TEST(GpuHostCheck, FirstStateWhoseSecondHashMeetsTheTarget) {
  // States as the kernel leaves them; the reference hashes their digest bytes
  // with the library's general SHA-256.
  std::vector<std::uint32_t> states;
  std::vector<Hash256> second;
  for (std::uint32_t k = 0; k < 40; ++k) {
    const sha256_core::State s{k * 7919U, 1, 2, 3, 4, 5, 6, k};
    states.insert(states.end(), s.begin(), s.end());
    second.push_back(sha256(sha256_core::state_digest(s)));
  }
  // A hash holds its lowest byte first and a Target its highest, hence the reversal. Compared as
  // they are, the bytes would order the hashes wrongly.
  auto as_target = [](Hash256 h) {  // the number the hash reads as, big-endian
    Target t{};
    std::reverse_copy(h.begin(), h.end(), t.begin());
    return t;
  };
  // The smallest of the hashes, as the target: only that item (or an equal one) meets it.
  std::size_t smallest = 0;
  // The strict comparison keeps the earlier of two equal hashes, the same one that first_gpu_hit
  // returns.
  for (std::size_t k = 1; k < second.size(); ++k) {
    if (as_target(second[k]) < as_target(second[smallest])) smallest = k;
  }
  const Target exact = as_target(second[smallest]);
  // The target is the hash itself, so this also shows that an equal hash meets it. The portable
  // engine must give the same index as the default one.
  EXPECT_EQ(first_gpu_hit(states, exact), smallest);
  EXPECT_EQ(first_gpu_hit(states, exact, sha256_core::Engine::Portable), smallest);

  Target below = exact;  // one less than the smallest hash: no item
  // Subtracts one with a borrow, from the lowest byte up. The test looks at the value before the
  // decrement: a 0 turns into 0xff and the borrow moves on, so an ending of 05 00 becomes 04 ff.
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    if ((*it)-- != 0) break;
  }
  EXPECT_EQ(first_gpu_hit(states, below), std::nullopt);
  Target all{};
  all.fill(0xff);
  // Every hash meets this target, so index 0 shows that the first match is returned and not the
  // smallest hash. With no states at all there is no hit, even for this target.
  EXPECT_EQ(first_gpu_hit(states, all), 0U);
  EXPECT_EQ(first_gpu_hit(std::span(states).subspan(0, 0), all), std::nullopt);
}

}  // namespace
}  // namespace dax::desktop
