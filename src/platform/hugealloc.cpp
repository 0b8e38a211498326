#include "platform/hugealloc.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <cstdlib>

namespace halvex {

namespace {
std::size_t Rounded(std::size_t bytes) { return (bytes + kMappedBytes - 1) / kMappedBytes * kMappedBytes; }

std::atomic<bool> g_failOthers{false};
std::thread::id g_spared;  // written before g_failOthers is set
}  // namespace

void FailAllocationsOffThisThreadForTest(bool on) {
  if (on) g_spared = std::this_thread::get_id();
  g_failOthers.store(on, std::memory_order_release);
}

void* AllocateZeroed(std::size_t bytes) {
  if (g_failOthers.load(std::memory_order_acquire) && std::this_thread::get_id() != g_spared) return nullptr;
  if (bytes < kMappedFrom) return std::calloc(bytes ? bytes : 1, 1);
  if (bytes > static_cast<std::size_t>(-1) - 2 * kMappedBytes) return nullptr;
  // Mapped with a huge page of room to spare, then cut to an aligned block,
  // so that every huge page of it can be one.
  const std::size_t size = Rounded(bytes);
  void* mapped = ::mmap(nullptr, size + kMappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kMappedBytes - 1) / kMappedBytes * kMappedBytes;
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::size_t tail = start + size + kMappedBytes - (aligned + size)) {
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  void* p = reinterpret_cast<void*>(aligned);
  ::madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void FreeZeroed(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kMappedFrom) {
    std::free(p);
  } else {
    ::munmap(p, Rounded(bytes));
  }
}

}  // namespace halvex
