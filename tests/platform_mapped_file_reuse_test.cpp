// ctest-labels: threads
// A file read through a mapping on one thread leaves nothing behind once the
// mapping goes: memory the loader later maps at the same address (with its own
// calls, unseen by a race checker) is read by another thread without a report.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

TEST(MappedFileReuse, AnAddressMappedAfreshAfterAReadOnAnotherThreadIsClean) {
  test::TempDir tmp;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // A length that ends inside a page: the last page is only partly the file's.
  const std::string path = (tmp.path() / "partial-page").string();
  std::ofstream(path) << std::string(page + page / 4, 'x');

  // Handed over with relaxed order on purpose: nothing the checker counts as
  // synchronisation, as between a loader thread and the window's first calls.
  std::atomic<std::uintptr_t> released{0};
  std::thread reader([&] {
    auto mapped = platform::MappedFile::open(path);
    ASSERT_TRUE(mapped.ok());
    const auto bytes = mapped.value().bytes();
    EXPECT_EQ(std::accumulate(bytes.begin(), bytes.end(), 0U), bytes.size() * 'x');
    const auto address = reinterpret_cast<std::uintptr_t>(bytes.data());
    { auto gone = std::move(mapped).value(); }
    released.store(address, std::memory_order_relaxed);
  });
  while (released.load(std::memory_order_relaxed) == 0) std::this_thread::yield();

  // As a dynamic loader maps a library: by the system call itself.
  void* wanted = reinterpret_cast<void*>(released.load(std::memory_order_relaxed));
  const auto again = ::syscall(SYS_mmap, wanted, 2 * page, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (again == -1 || reinterpret_cast<void*>(again) != wanted) {
    reader.join();
    GTEST_SKIP() << "the address was taken again before this test could map it";
  }
  const auto* second_page = static_cast<const volatile std::uint64_t*>(wanted) + page / sizeof(std::uint64_t);
  EXPECT_EQ(*second_page, 0U);
  ::syscall(SYS_munmap, wanted, 2 * page);
  reader.join();
}

}  // namespace
}  // namespace dax
