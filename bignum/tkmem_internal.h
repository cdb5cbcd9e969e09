/* Test seam of the memory services (not installed).
 *
 * The tkmem_test_* functions make the Nth allocation fail and observe
 * whether released blocks were wiped.  They cost one relaxed atomic load per
 * allocation while unused.  They are built with hidden visibility: the
 * static library carries them, the shared library does not export them.
 */
#ifndef TKCRYPT_BIGNUM_TKMEM_INTERNAL_H
#define TKCRYPT_BIGNUM_TKMEM_INTERNAL_H

#include "bignum/tkmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* From now on, the nth call of tkmem_alloc or tkmem_realloc (1 = the next
 * call) fails; 0 disables failure injection. */
void tkmem_test_fail_at(long n);
/* Every call from the nth on fails (0 disables). */
void tkmem_test_fail_from(long n);
/* Number of tkmem_alloc/tkmem_realloc calls since tracking was started. */
long tkmem_test_calls(void);
/* Starts (1) or stops (0) tracking: live blocks are recorded with their
 * sizes, and each tkmem_free checks whether the block was all zeros. */
void tkmem_test_track(int on);
/* Blocks allocated and not yet released since tracking started. */
long tkmem_test_live_blocks(void);
/* Releases of blocks that still held a nonzero byte since tracking started. */
long tkmem_test_unwiped_frees(void);
/* Resets the counters above (tracking and failure settings stay). */
void tkmem_test_reset_counters(void);

#ifdef __cplusplus
}
#endif

#endif
