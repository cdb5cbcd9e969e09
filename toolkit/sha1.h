/* SHA-1 (FIPS 180-1).
 *
 * A streaming context with init, update and final, four interchangeable
 * compression routines tuned for different processor classes, and the
 * digest method through which a method list offers SHA-1 to a digest
 * sub-context.
 *
 * The compression routine is chosen from cpu_class() each time the context
 * is reset (init and final reset it), never per block.  Every routine gives
 * the same result; they differ only in how they form byte swaps, rotations
 * and message loads.
 */
#ifndef TKCRYPT_TOOLKIT_SHA1_H
#define TKCRYPT_TOOLKIT_SHA1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA1_DIGEST_LENGTH 20
#define SHA1_BLOCK_LENGTH 64

typedef struct Sha1Context Sha1Context;

/* Compresses every 64-byte block from first to last inclusive (last is the
 * start of the final block; first == last means one block) into
 * ctx->hashWords.  arg points to ctx->blockArg and is not read. */
typedef void (*Sha1BlockFn)(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                            uint32_t *arg);

struct Sha1Context {
  uint32_t hashWords[5];  /* H0..H4; may be read or set between whole blocks */
  uint32_t byteCountHigh; /* high word of the 64-bit count of bytes absorbed */
  uint32_t byteCountLow;  /* low word; its value mod 64 bytes of block are pending */
  uint8_t block[64];      /* the partial block */
  Sha1BlockFn blockFn;    /* routine chosen at the last reset */
  uint32_t blockArg;      /* passed by address to blockFn, never read */
};

/* Chooses blockFn by cpu_class(), loads the initial hash value and clears
 * both count words.  The block buffer is not cleared.  Returns 0. */
int sha1_reset(Sha1Context *ctx);
/* sha1_reset.  Returns 0. */
int sha1_init(Sha1Context *ctx);
/* Absorbs len bytes with the context's routine. */
void sha1_update(Sha1Context *ctx, const void *data, uint32_t len);
/* Writes the 20-byte digest and resets the context.  Returns 0. */
int sha1_final(Sha1Context *ctx, uint8_t out[20]);

/* The same as update and final with an explicit compression routine. */
void sha1_absorb(Sha1Context *ctx, const void *data, uint32_t len, Sha1BlockFn fn);
void sha1_finish(Sha1Context *ctx, uint8_t out[20], Sha1BlockFn fn);

/* The compression routines.  The first three are Sha1BlockFn; the fourth
 * takes the hash words, the data and its length in bytes (a multiple of
 * 64, at least 64) and is reached through its adapter. */
void sha1_blocks_generic(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                         uint32_t *arg);
void sha1_blocks_p6(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                    uint32_t *arg);
void sha1_blocks_386(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                     uint32_t *arg);
void sha1_blocks_amd(uint32_t *hashWords, const uint8_t *data, size_t length);
void sha1_blocks_amd_adapter(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                             uint32_t *arg);

/* The routine sha1_reset picks for a processor class. */
Sha1BlockFn sha1_block_fn_for_class(int classCode);

#ifdef __cplusplus
}
#endif

#endif
