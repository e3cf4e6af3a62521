/*
 * Replaces the global new and delete so that heap use can be measured. Each allocation passes
 * through counted, which adds the block's size to the live total and raises the peak, and each
 * delete passes through release, which subtracts it. ResetPeak must come before the code to be
 * measured; without it the peak counts from zero.
 */
#include "testsupport/alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace blv::testsupport {

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};
std::atomic<std::size_t> gBase{0};

void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  // The block's usable size, which may exceed the request, is read again in release, so both sides
  // match without storing a size.
  std::size_t n = malloc_usable_size(p);
  std::size_t now = gLive.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = gPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
  // value.
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  gLive.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

void* aligned(std::size_t n, std::align_val_t a) {
  auto al = static_cast<std::size_t>(a);
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
  return counted(std::aligned_alloc(al, (n + al - 1) & ~(al - 1)));
}

}  // namespace

std::size_t LiveBytes() { return gLive.load(); }

void ResetPeak() {
  gBase.store(gLive.load());
  gPeak.store(gLive.load());
}

// With 1000 bytes live at the reset, a rise to 1500 and a fall to 900 give 500.
std::size_t PeakBytesSinceReset() { return gPeak.load() - gBase.load(); }

}  // namespace blv::testsupport

using blv::testsupport::aligned;
using blv::testsupport::counted;
using blv::testsupport::release;

// malloc(0) may return null, which counted would take for exhausted memory.
void* operator new(std::size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new(std::size_t n, std::align_val_t a) { return aligned(n ? n : 1, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return aligned(n ? n : 1, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
