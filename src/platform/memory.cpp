#include "platform/memory.hpp"

#include <malloc.h>

#include <climits>

namespace dax::platform {

void bound_allocator_for_server() {
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(kServerArenas));
  // A fixed threshold: left dynamic, the first freed buffer of a file's size
  // raises it, and every later one of that size stays in the heap for good.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kServerMapThreshold));
}

void bound_allocator_for_reader() {
  constexpr int kGrowthStep = 64 << 20;
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(kReaderArenas));
  (void)::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  (void)::mallopt(M_TOP_PAD, kGrowthStep);
}

void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace dax::platform
