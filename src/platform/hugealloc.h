// Memory for large arrays and surfaces. Blocks of kMappedFrom bytes and more
// come from their own anonymous mapping, aligned to and rounded up to
// kMappedBytes, advised to use huge pages: zero without a pass over them, and
// touched a huge page at a time (on this kind of machine a fault on a fresh
// 4 KiB page costs about 10 us, more than filling it; a list of a quarter of
// a million discs took two thousand of them). Smaller blocks come from
// calloc, which hands fresh blocks over as zero pages too.
#pragma once

#include <cstddef>
#include <new>

namespace halvex {

inline constexpr std::size_t kMappedBytes = std::size_t{2} << 20;
inline constexpr std::size_t kMappedFrom = std::size_t{256} << 10;

// `bytes` of zeroed memory, or nullptr when memory is short. Free it with
// FreeZeroed and the same size.
void* AllocateZeroed(std::size_t bytes);
void FreeZeroed(void* p, std::size_t bytes) noexcept;

// For tests of what a shortage of memory does to threaded work: while on,
// AllocateZeroed fails for every thread but the one that switched it on.
void FailAllocationsOffThisThreadForTest(bool on);

// A standard allocator over the two, for std::vector.
template <typename T>
struct HugeAllocator {
  using value_type = T;

  HugeAllocator() = default;
  template <typename U>
  HugeAllocator(const HugeAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    if (void* p = AllocateZeroed(n * sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeZeroed(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const HugeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace halvex
