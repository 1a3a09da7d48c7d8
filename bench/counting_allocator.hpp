// Counts of this thread's heap allocations and releases, kept by the global
// allocation functions that counting_allocator.cpp puts in place of the
// runtime's in the program it is linked into.
#pragma once

#include <cstddef>

namespace quarnet_bench {

std::size_t ThreadAllocations() noexcept;
std::size_t ThreadReleases() noexcept;

}  // namespace quarnet_bench
