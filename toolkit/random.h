/* Digest-based random generators.
 *
 * One engine (DigestRandomState with digest_random_init, _absorb and
 * _output) keyed by a digest, and two instances of it:
 *
 * - the SHA-1 generator, the toolkit's random algorithm.  Seed material is
 *   absorbed into a SHA-1 state block; output is formed in the manner of the
 *   FIPS 186-2 general-purpose generator (change notice 1, Appendix 3.1) with
 *   the G function of Appendix 3.3 built from the SHA-1 compression, from a
 *   key that is either the state block itself or a stored seed of 20 to 64
 *   bytes into which the state block is folded.  With a modulus q the output
 *   is reduced to (x mod (q - 1)) + 1, a value in 1 .. q - 1, written in
 *   exactly the requested number of bytes.  It is offered to method lists as
 *   sha1_random_method (the slot use of the random-generator class).
 * - the MD5 instance, whose stream is digest(state_0), digest(state_1), ...;
 *   the RSA private-key operation keys its blinding values with it.
 *
 * The generators are deterministic: they produce nothing but what their seed
 * material determines.  (A random-generator object used through
 * tk_random_generate in another process, such as a child after fork(),
 * first absorbs fresh system bytes: see "Fork" in toolkit/tk.h.)  A SHA-1
 * generator refuses to generate (11, ALG_E_BAD_STATE) until at least 20
 * bytes of seed material have been absorbed in total or a stored seed is
 * present; sha1_random_output, the output proper, serves known-answer tests
 * of the unseeded stream.
 *
 * No locks and no shared state: each context belongs to whoever holds it.
 * Every context holds key material: the SHA-1 one lives in a secure buffer,
 * an MD5 one on the caller's side must be wiped by the caller.
 */
#ifndef TKCRYPT_TOOLKIT_RANDOM_H
#define TKCRYPT_TOOLKIT_RANDOM_H

#include <stdint.h>

#include "bignum/mpint.h"
#include "toolkit/md5.h"
#include "toolkit/sha1.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

typedef struct DigestRandomState DigestRandomState;

/* Fixed per instance: [0] feeds bytes to the instance's digest context;
 * [1] writes its digest (blockLength bytes) and resets it. */
typedef struct DigestRandomSlots {
  void (*absorb)(DigestRandomState *state, const void *data, uint32_t length);
  void (*finish)(DigestRandomState *state, uint8_t *out);
} DigestRandomSlots;

/* The engine record at the head of every generator context.  The three
 * blocks (state, output, step) follow it, then the instance's digest. */
struct DigestRandomState {
  uint32_t pending;     /* seed material absorbed but not yet finished into the state */
  uint32_t countdown;   /* 2 after init, down by one per absorb to 0 */
  uint32_t blockLength; /* the digest length: 20 (SHA-1) or 16 (MD5) */
  uint8_t *stateBlock;  /* the generator state */
  uint8_t *stepBlock;   /* the odd step value */
  uint8_t *outputBlock; /* the current output digest */
  uint32_t outputLeft;  /* unread bytes at the end of the output block */
  const DigestRandomSlots *digestSlots;
};

/* blocks: the 3 * blockLength bytes after the record.  The state block is
 * zero-filled; the instance then sets up its digest and digestSlots. */
void digest_random_init(DigestRandomState *state, uint32_t blockLength, uint8_t *blocks);
/* Adds seed material (a null data pointer is taken only with length 0). */
void digest_random_absorb(DigestRandomState *state, const void *data, uint32_t length);
/* Writes length bytes of the stream; no byte is skipped or repeated across
 * calls. */
void digest_random_output(DigestRandomState *state, uint8_t *out, uint32_t length);

/* ---- MD5 instance -------------------------------------------------------- */

typedef struct Md5RandomContext {
  DigestRandomState generator; /* blockLength 16 */
  uint8_t blocks[48];
  Md5Context digest;
} Md5RandomContext;

void md5_random_init(Md5RandomContext *ctx);

/* ---- SHA-1 instance ------------------------------------------------------ */

/* Smallest and largest stored seed. */
#define SHA1_RANDOM_SEED_MIN 20u
#define SHA1_RANDOM_SEED_MAX 64u

/* The generator's parameters (the random-generator type's value): q, a
 * big-endian modulus (length 0: none), and seed, a stored seed (length 0:
 * none, else 20..64 bytes). */
typedef struct Sha1RandomParams {
  TkItem q;
  TkItem seed;
} Sha1RandomParams;

typedef struct Sha1RandomContext {
  DigestRandomState generator; /* blockLength 20 */
  uint8_t blocks[60];
  Sha1Context digest; /* seeding, and sha1_g */
  MpInt q;            /* empty when no modulus was given */
  uint8_t *seed;      /* own copy of the stored seed, or null */
  uint32_t seedLength;
  uint32_t absorbed; /* seed bytes absorbed, counted up to 20 */
} Sha1RandomContext;

/* Algorithm-tier results: 0; 2 (ALG_E_BAD_ARGUMENT) for a negative item
 * length or a seed length outside {0} and 20..64 (nothing is allocated);
 * 16 when the seed copy cannot be allocated; mp_error_to_alg of a failed
 * conversion of q.  The context can be destroyed after any result. */
int sha1_random_init(Sha1RandomContext *ctx, const Sha1RandomParams *params);
/* Absorbs seed material and counts it. */
void sha1_random_absorb(Sha1RandomContext *ctx, const void *data, uint32_t length);
/* 0; 11 (no output formed) before 20 seed bytes or a stored seed; or the
 * big-number code of the reduction (256 allocation, 265 q = 0, 262 q = 1,
 * 268 the result does not fit the requested length).  On every failure, 11
 * included, the length bytes at out are zero-filled. */
int sha1_random_generate(Sha1RandomContext *ctx, uint8_t *out, uint32_t length);
/* The output proper from the key described above (no seeding check);
 * big-number codes of the reduction.  stateBlock is the context's state
 * block. */
int sha1_random_output(Sha1RandomContext *ctx, uint8_t *stateBlock, uint8_t *out,
                       uint32_t length);
/* One G block: SHA-1 compression of c || zeros (one 64-byte block, no
 * padding) from the standard initial value; n is 20..64.  The context is
 * left reset. */
void sha1_g(Sha1Context *digest, const uint8_t *c, uint32_t n, uint8_t out[20]);
/* Releases q and the seed copy (wiped). */
void sha1_random_destroy(void *ctx);

/* The implementation of the random-generator class.  Slots: [0] .plain
 * context size, [1] .random init (param: a Sha1RandomParams or null),
 * [2] .stream seed, [3] .generate (codes mapped with mp_error_to_alg: 256
 * gives 16, 262 and 265 give 5, 268 gives 10), [5] .attach cleanup. */
extern const TkMethod sha1_random_method;

int sha1_random_slot_size(uint32_t *size, void *param, const TkMethodRecord *record,
                          TkOwnerRecord *owner);
int sha1_random_slot_init(void *ctx, void *param, const TkMethodRecord *record,
                          TkOwnerRecord *owner, const TkCancel *cancel, TkMethodList methods);
int sha1_random_slot_seed(void *ctx, const uint8_t *data, uint32_t len, const TkCancel *cancel);
int sha1_random_slot_generate(void *ctx, uint8_t *out, uint32_t len, const TkCancel *cancel);
int sha1_random_slot_attach(TkSecureBuffer *implContext);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif
