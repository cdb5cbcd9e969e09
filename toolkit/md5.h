/* MD5 (RFC 1321).
 *
 * A streaming context with init, update and final and two interchangeable
 * compression routines chosen from cpu_class() at each init (final
 * re-initialises), never per block.  Both routines give the same result.
 * The toolkit uses MD5 internally only; no method list offers it.
 */
#ifndef TKCRYPT_TOOLKIT_MD5_H
#define TKCRYPT_TOOLKIT_MD5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

#define MD5_DIGEST_LENGTH 16
#define MD5_BLOCK_LENGTH 64

/* Compresses every 64-byte block from first to last inclusive (last is the
 * start of the final block) into state[0..3].  arg points to the context's
 * blockArg and is not read. */
typedef void (*Md5BlockFn)(uint32_t *state, const uint8_t *first, const uint8_t *last,
                           uint32_t *arg);

typedef struct Md5Context {
  Md5BlockFn blockFn;    /* routine chosen at the last init */
  uint32_t buffered;     /* bytes waiting in block (0..63) */
  uint32_t hashWords[4]; /* A, B, C, D */
  uint32_t bitCountLow;  /* low word of the 64-bit count of message bits */
  uint32_t bitCountHigh; /* high word of that count */
  uint8_t block[64];     /* its first buffered bytes are pending input */
  uint32_t blockArg;     /* passed by address to blockFn, never read */
} Md5Context;

/* Clears the counts, loads the initial value and chooses blockFn.  The
 * block buffer is not cleared. */
void md5_init(Md5Context *ctx);
/* Absorbs len bytes. */
void md5_update(Md5Context *ctx, const void *data, uint32_t len);
/* Writes the 16-byte digest and re-initialises the context. */
void md5_final(Md5Context *ctx, uint8_t out[16]);

/* The compression routines: two Md5BlockFn, and the routine behind the
 * adapter, which takes the data and its length in bytes (a multiple of 64,
 * at least 64). */
void md5_blocks_generic(uint32_t *state, const uint8_t *first, const uint8_t *last,
                        uint32_t *arg);
void md5_blocks_amd_adapter(uint32_t *state, const uint8_t *first, const uint8_t *last,
                            uint32_t *arg);
void md5_blocks_amd(uint32_t *state, const uint8_t *data, size_t length);

/* The routine md5_init picks for a processor class. */
Md5BlockFn md5_block_fn_for_class(int classCode);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
