/*
 * Spreads a range of indexes over the calling thread and helper threads, each drawing the next
 * chunk from one atomic counter until it passes the end.
 */
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace dax {

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job, std::size_t min_per_thread) {
  std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  // Rounds down: with 16 per thread, 31 jobs give 1 and stay on the caller, while 32 allow two
  // threads.
  std::size_t threads = std::min(cores, count / std::max<std::size_t>(1, min_per_thread));
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  // Jobs are taken in small chunks from a shared counter so uneven jobs balance.
  constexpr std::size_t kChunk = 8;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      std::size_t start = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (start >= count) return;
      std::size_t end = std::min(count, start + kChunk);
      for (std::size_t i = start; i < end; ++i) job(i);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  // The caller takes a share too, so the pool holds one thread fewer.
  work();
  for (auto& t : pool) t.join();
}

}  // namespace dax
