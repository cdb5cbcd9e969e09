/*
 * Wraps the C heap so that an allocation can be made to fail on demand and a release can be
 * checked for leftover nonzero bytes. Allocations, including those made by tkmem_realloc, pass the
 * failure seam first and are then recorded if tracking is on; releases are checked against that
 * record before the heap gets the block back. The test functions set the atomics that steer this,
 * and the block table is guarded by one mutex.
 */
#include "bignum/tkmem_internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <unordered_map>

namespace {

std::atomic<bool> g_seam_active{false};
std::atomic<long> g_calls{0};
std::atomic<long> g_fail_at{0};
std::atomic<long> g_fail_from{0};
std::atomic<bool> g_tracking{false};
std::atomic<long> g_unwiped{0};

std::mutex &track_mutex() {
  static std::mutex m;
  return m;
}
// Never deleted, so blocks released by static destructors at exit still find a valid table. Hold
// track_mutex while using it.
std::unordered_map<void *, size_t> &live_blocks() {
  static auto *blocks = new std::unordered_map<void *, size_t>();
  return *blocks;
}

void update_seam() {
  g_seam_active.store(g_fail_at.load() != 0 || g_fail_from.load() != 0 || g_tracking.load(),
                      std::memory_order_release);
}

// Counts the call and tells whether the failure seam wants it to fail.
bool seam_fails() {
  // Calls are not counted while the seam is inactive.
  if (!g_seam_active.load(std::memory_order_acquire)) return false;
  long n = g_calls.fetch_add(1) + 1;
  long at = g_fail_at.load();
  long from = g_fail_from.load();
  // With at = 3 only the third call fails; with from = 3 the third and all later ones do.
  return (at != 0 && n == at) || (from != 0 && n >= from);
}

void track_add(void *p, size_t size) {
  if (p == nullptr || !g_tracking.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(track_mutex());
  live_blocks()[p] = size;
}

void track_remove(void *p) {
  if (p == nullptr || !g_tracking.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(track_mutex());
  auto it = live_blocks().find(p);
  // Blocks allocated before tracking started have no entry and are not judged.
  if (it == live_blocks().end()) return;
  const unsigned char *bytes = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < it->second; ++i) {
    if (bytes[i] != 0) {
      g_unwiped.fetch_add(1);
      break;
    }
  }
  live_blocks().erase(it);
}

}  // namespace

extern "C" {

void *tkmem_alloc(size_t size) {
  if (seam_fails()) return nullptr;
  void *p = std::malloc(size);
  track_add(p, size);
  return p;
}

void tkmem_free(void *p) {
  if (p == nullptr) return;
  // Must precede the free: it reads the block, and the address may be reused at once.
  track_remove(p);
  std::free(p);
}

// The old block is wiped over its whole usable size before it goes back to
// the heap on every path: std::realloc would release it unwiped when it
// moves, so the block always moves into a fresh allocation.
void *tkmem_realloc(void *p, size_t size) {
  if (p == nullptr) return tkmem_alloc(size);
  if (size == 0) size = 1;
  // May exceed the size requested; if 20 bytes were asked for and 24 are usable, growing to 100
  // copies and wipes 24.
  const size_t old_size = malloc_usable_size(p);
  void *q = tkmem_alloc(size);
  if (q != nullptr) std::memcpy(q, p, old_size < size ? old_size : size);
  explicit_bzero(p, old_size);
  tkmem_free(p);
  return q;
}

void tkmem_fill(void *p, int value, size_t len) {
  if (p == nullptr || len == 0) return;
  if (value == 0) {
    explicit_bzero(p, len);
    return;
  }
  std::memset(p, value, len);
  // Keep the stores even when the block is released right afterwards.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

void tkmem_copy(void *dst, const void *src, size_t len) {
  // memcpy requires valid pointers even for zero bytes, so the test lets an empty range be null.
  if (len != 0) std::memcpy(dst, src, len);
}

void tkmem_move(void *dst, const void *src, size_t len) {
  if (len != 0) std::memmove(dst, src, len);
}

void tkmem_str_copy(char *dst, const char *src) { std::strcpy(dst, src); }

size_t tkmem_str_length(const char *s) { return std::strlen(s); }

void tkmem_test_fail_at(long n) {
  g_fail_at.store(n < 0 ? 0 : n);
  g_calls.store(0);
  update_seam();
}

void tkmem_test_fail_from(long n) {
  g_fail_from.store(n < 0 ? 0 : n);
  g_calls.store(0);
  update_seam();
}

long tkmem_test_calls(void) { return g_calls.load(); }

// Stopping also empties the table and zeroes the counters, so read the results first.
void tkmem_test_track(int on) {
  {
    std::lock_guard<std::mutex> lock(track_mutex());
    live_blocks().clear();
  }
  g_tracking.store(on != 0);
  g_unwiped.store(0);
  g_calls.store(0);
  update_seam();
}

long tkmem_test_live_blocks(void) {
  std::lock_guard<std::mutex> lock(track_mutex());
  return static_cast<long>(live_blocks().size());
}

long tkmem_test_unwiped_frees(void) { return g_unwiped.load(); }

void tkmem_test_reset_counters(void) {
  g_unwiped.store(0);
  // Also restarts the numbering for an armed failure: after fail_at(5), the fifth call from here
  // fails.
  g_calls.store(0);
}

}  // extern "C"
