/* Toolkit memory services.
 *
 * Every allocation and release in the big-number engine and the toolkit goes
 * through these functions; nothing there calls the heap directly.  Blocks that
 * held number or key material are filled with zeros (tkmem_fill with 0) before
 * they are released: tkmem_fill is a wipe that the optimiser cannot drop.
 *
 * The tkmem_test_* functions are a seam for the tests: they make the Nth
 * allocation fail and observe whether released blocks were wiped.  They cost
 * one relaxed atomic load per call while unused.
 */
#ifndef TKCRYPT_BIGNUM_TKMEM_H
#define TKCRYPT_BIGNUM_TKMEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Heap block of size bytes; null on failure. */
void *tkmem_alloc(size_t size);
/* Releases a block; null is ignored. */
void tkmem_free(void *p);
/* Null p: tkmem_alloc(size) with size unchanged.  Otherwise size 0 counts
 * as 1; content is kept up to the smaller size in a new block, and the old
 * block is wiped before it is released.  On failure the old block is wiped
 * and released and null is returned.  p must come from tkmem_alloc or
 * tkmem_realloc. */
void *tkmem_realloc(void *p, size_t size);
/* Sets len bytes to value; never removed by the optimiser. */
void tkmem_fill(void *p, int value, size_t len);
/* Copies len bytes between ranges that do not overlap. */
void tkmem_copy(void *dst, const void *src, size_t len);
/* Copies len bytes; the ranges may overlap. */
void tkmem_move(void *dst, const void *src, size_t len);
/* Copies a NUL-terminated string including its terminator. */
void tkmem_str_copy(char *dst, const char *src);
/* Bytes before the terminating NUL. */
size_t tkmem_str_length(const char *s);

/* ---- test seam ---------------------------------------------------------- */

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

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
