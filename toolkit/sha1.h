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

#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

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
/* The portable form of sha1_blocks_386, which on x86-64 runs an assembly
 * body; the tests hold the two to the same results. */
void sha1_blocks_386_portable(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                              uint32_t *arg);
void sha1_blocks_amd(uint32_t *hashWords, const uint8_t *data, size_t length);
void sha1_blocks_amd_adapter(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                             uint32_t *arg);

/* The routine sha1_reset picks for a processor class. */
Sha1BlockFn sha1_block_fn_for_class(int classCode);

/* ---- digest method and algorithm-info type ------------------------------ */

/* The SHA-1 implementation of the digest class: slot 0 context size, 1 init,
 * 2 update, 3 final, 4 output size; slots 5 and 6 are empty.  Its context
 * is a Sha1Context. */
extern const TkMethod sha1_method;

/* The slots of sha1_method (algorithm-tier codes). */
int sha1_method_context_size(uint32_t *size, void *param, const TkMethodRecord *record,
                             TkOwnerRecord *owner);
int sha1_method_init(void *ctx, void *param, const TkMethodRecord *record, TkOwnerRecord *owner,
                     const TkCancel *cancel);
int sha1_method_update(void *ctx, const uint8_t *data, uint32_t len, const TkCancel *cancel);
/* maxOut below 20: 10 (ALG_E_OUTPUT_SHORT), nothing written, the context
 * unchanged.  Otherwise *outLen = 20, the digest, and the context reset. */
int sha1_method_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                      const TkCancel *cancel);
int sha1_method_output_size(void *ctx, uint32_t *size);

/* The SHA-1 algorithm-info type: a marker (set = tk_info_push_empty, the
 * value is null) whose make_context builds a digest context with this type
 * as its algorithm type.  It is also the algType under which method records
 * offer sha1_method. */
extern const TkAlgInfoType tk_sha1_info_type;
/* Its getter: stores &tk_sha1_info_type, answers 0 (algorithm info).  Set
 * with null info (not read); a get gives null. */
int tk_info_sha1(const void **descriptor);

/* The record offering sha1_method for tk_sha1_info_type (key kind 0, no
 * key form). */
extern const TkMethodRecord sha1_method_record;

/* Content bytes of the SHA-1 object identifier 1.3.14.3.2.26. */
#define SHA1_OID_LENGTH 5
extern const uint8_t sha1_oid[SHA1_OID_LENGTH];

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
