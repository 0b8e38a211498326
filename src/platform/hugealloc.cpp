#include "platform/hugealloc.h"

#include <sys/mman.h>

#include <cstdlib>

namespace halvex {

namespace {
std::size_t Rounded(std::size_t bytes) { return (bytes + kMappedBytes - 1) / kMappedBytes * kMappedBytes; }
}  // namespace

void* AllocateZeroed(std::size_t bytes) {
  if (bytes < kMappedBytes) return std::calloc(bytes ? bytes : 1, 1);
  if (bytes > static_cast<std::size_t>(-1) - kMappedBytes) return nullptr;
  void* p = ::mmap(nullptr, Rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, Rounded(bytes), MADV_HUGEPAGE);
  return p;
}

void FreeZeroed(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kMappedBytes) {
    std::free(p);
  } else {
    ::munmap(p, Rounded(bytes));
  }
}

}  // namespace halvex
