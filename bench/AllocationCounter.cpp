/*
 * Backs global new and delete with malloc and free, counting calls to new in one atomic.
 */
#include "bench/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> counter{0};
}

void* operator new(std::size_t size) {
  counter.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhausted memory.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace lanternfly::bench {

long allocationCount() {
  return counter.load(std::memory_order_relaxed);
}

} // namespace lanternfly::bench
