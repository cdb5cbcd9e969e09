/* Toolkit memory services.
 *
 * Every allocation and release in the big-number engine and the toolkit goes
 * through these functions; nothing there calls the heap directly.  Blocks that
 * held number or key material are filled with zeros (tkmem_fill with 0) before
 * they are released: tkmem_fill is a wipe that the optimiser cannot drop.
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

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
