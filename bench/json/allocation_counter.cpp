// The benchmarks' replaced operator new and delete: every allocation of the
// binary that links this file is counted, with its size.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "bench_support.hpp"

namespace {
std::atomic<std::uint64_t> g_count{0};
std::atomic<std::uint64_t> g_bytes{0};

// Relaxed order is enough, because each counter needs only its own adds to be atomic. Requests are
// counted before they are tried.
void note(std::size_t n) {
  g_count.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(n, std::memory_order_relaxed);
}
}  // namespace

json_bench::Allocations json_bench::allocations() {
  return {g_count.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed)};
}

void* operator new(std::size_t n) {
  note(n);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // 1 byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Forwards to the single form, which does the counting, so an array is counted once.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note(n);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
  note(n);
  const auto align = static_cast<std::size_t>(a);
  // aligned_alloc takes a multiple of the alignment, so n is rounded up: 100 at 64 gives (100 +
  // 63) & ~63 = 128.
  if (void* p = std::aligned_alloc(align, (n + align - 1) & ~(align - 1))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
// free() takes memory from malloc and aligned_alloc alike. Frees are not counted, so the totals
// only grow.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
