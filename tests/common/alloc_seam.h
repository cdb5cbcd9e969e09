// Test helpers around the allocation seam of the toolkit memory services.
#ifndef TKCRYPT_TESTS_COMMON_ALLOC_SEAM_H
#define TKCRYPT_TESTS_COMMON_ALLOC_SEAM_H

#include <functional>

#include <gtest/gtest.h>

#include "bignum/tkmem_internal.h"

namespace tktest {

// Tracks every block for the scope; restores the plain allocator on exit.
class AllocTracking {
 public:
  AllocTracking() { tkmem_test_track(1); }
  ~AllocTracking() {
    tkmem_test_fail_at(0);
    tkmem_test_fail_from(0);
    tkmem_test_track(0);
  }
  AllocTracking(const AllocTracking &) = delete;
  AllocTracking &operator=(const AllocTracking &) = delete;
  long live() const { return tkmem_test_live_blocks(); }
  long unwiped() const { return tkmem_test_unwiped_frees(); }
};

// Runs `op` once to count its allocations, then again with each of them
// failing in turn.  `op` gets the failing call number (0 for the clean run)
// and must release everything it made; afterwards no block may be live and
// every released block must have been wiped (when `require_wipe`).
inline void ForEachAllocFailure(const std::function<void(long)> &op, bool require_wipe = true) {
  long total = 0;
  {
    AllocTracking tracking;
    op(0);
    total = tkmem_test_calls();
    EXPECT_EQ(tracking.live(), 0) << "clean run leaked";
    if (require_wipe) {
      EXPECT_EQ(tracking.unwiped(), 0) << "clean run released unwiped memory";
    }
  }
  for (long n = 1; n <= total; ++n) {
    AllocTracking tracking;
    tkmem_test_fail_at(n);
    op(n);
    tkmem_test_fail_at(0);
    EXPECT_EQ(tracking.live(), 0) << "leak when allocation " << n << " of " << total << " fails";
    if (require_wipe) {
      EXPECT_EQ(tracking.unwiped(), 0) << "unwiped release when allocation " << n << " fails";
    }
  }
}

}  // namespace tktest

#endif
