// The global allocation functions, counting. In a translation unit of their
// own, so that no caller inlines them and then sees malloc paired with
// delete. The array and nothrow forms of the runtime call these.
#include "counting_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so that counting costs no atomic and a run sees only its own.
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_releases = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  if (p != nullptr) ++t_releases;
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace quarnet_bench {

std::size_t ThreadAllocations() noexcept { return t_allocations; }
std::size_t ThreadReleases() noexcept { return t_releases; }

}  // namespace quarnet_bench
