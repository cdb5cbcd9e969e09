/* RSA key generation: the prime search and the key-generation method.
 *
 * Prime search.  rsa_prime_search moves a shaped, odd candidate p forward to
 * the first number of the window p, p + 2, ..., p + 998 that
 *   - has no odd prime factor below 64515 (the window is struck out by the
 *     6,453 odd primes below 64515, regenerated per search by a segmented
 *     sieve from the 53 odd primes 3..251 of rsa_small_primes),
 *   - has p - 1 coprime to the public exponent e, and
 *   - passes a Fermat test to the bases 3, 5, 7 and 11 (b^p = b mod p).
 * The Fermat test is sound for random candidates of the sizes key generation
 * uses, but it is not a proof and not a strong test: it accepts Carmichael
 * numbers (and other base-3/5/7/11 pseudoprimes) that have no factor below
 * 64515.  The search is for random candidates only; do not use it to decide
 * whether a number someone handed over is prime.  Candidates must be larger
 * than 64515 (key generation hands over 128 bits and more).
 *
 * Key generation.  From a modulus length (256..4096 bits), a prime count (2;
 * 3 from 1024 bits; 4 from 2048 bits) and an odd public exponent of at least
 * 2 bits and fewer bits than the modulus, and from seed bytes, the method
 * makes the primes, n, d = e^-1 mod prod(p_i - 1), the exponents
 * d mod (p_i - 1) and the CRT coefficients (q^-1 mod p, then
 * (p*q*...*r(i-1))^-1 mod r(i)), checks the key by an encryption and a
 * decryption of 127 (plain and CRT), and hands it out as an
 * RsaMultiPrimeKeyInfo whose items lie in one block owned by the method's
 * context.  n always has exactly the requested number of bits and the
 * primes are in descending order.  An attempt that cannot succeed with the
 * seed it was given (no prime in a search window, equal primes, a prime that
 * would make n too long, no inverse, a failed self-test) answers
 * ALG_E_KEYGEN_FAILED (8) and the generation context retries with fresh seed
 * bytes.  The private key stays in the context's memory only until the
 * generation context has stored it into the key objects (it then wipes it),
 * and at the latest until the next request or destroy.
 *
 * Results are algorithm-tier codes (ALG_E_PRIME_COUNT, 21, lies outside the
 * tier and reaches the interface as 528, like a modulus size out of range).
 */
#ifndef TKCRYPT_TOOLKIT_RSA_KEYGEN_H
#define TKCRYPT_TOOLKIT_RSA_KEYGEN_H

#include <stdint.h>

#include "bignum/mpint.h"
#include "bignum/tkcancel.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ==== prime search ======================================================== */

/* Odd numbers of one search window, and the bound of the trial division. */
#define RSA_PRIME_WINDOW 500u
#define RSA_SMALL_PRIME_BOUND 64515u
#define RSA_SMALL_PRIME_COUNT 53u
#define RSA_PRIME_SEGMENT 512u
#define RSA_PRIME_SEGMENTS 126u

/* The 53 odd primes 3..251 in ascending order; entries 0..3 are the Fermat
 * bases. */
extern const uint8_t rsa_small_primes[RSA_SMALL_PRIME_COUNT];

/* p (odd, above 64515) becomes the first acceptable number p + 2i, i < 500.
 * 0, 8 (none in the window), 16 (allocation), 1 (cancelled inside a Fermat
 * exponentiation), or another algorithm-tier code. */
int rsa_prime_search(MpInt *p, const MpInt *e, const TkCancel *cancel);
/* *isPrime = 1 when b^p = b (mod p) for the four bases, else 0. */
int rsa_fermat_test(const MpInt *p, int *isPrime, const TkCancel *cancel);
/* Marks in segment (limit - base bytes, at most 512) the odd numbers of
 * [base, limit) that have a factor among the first count entries of
 * rsa_small_primes (0 = prime; odd indices stand for even numbers and are
 * marked); phases carries each prime's next multiple between segments and is
 * started when base is 3.  Returns 0. */
int rsa_small_prime_segment(uint32_t count, uint32_t base, uint32_t limit, uint8_t *phases,
                            uint8_t *segment);

/* ==== key-generation method =============================================== */

/* The generation parameters (the value of the RSA key-generation type). */
typedef struct RsaKeyGenParams {
  int32_t bits;    /* modulus length in bits */
  int32_t count;   /* number of primes */
  TkItem exponent; /* public exponent, big-endian */
} RsaKeyGenParams;

typedef struct RsaKeyGenContext {
  int32_t bits;
  int32_t count;
  MpInt n;
  MpInt e;
  MpInt d;
  MpInt *primes;       /* count records, largest first once sorted */
  MpInt *exponents;    /* count records: d mod (prime - 1) */
  MpInt *coefficients; /* count - 1 records */
  RsaMultiPrimeKeyInfo key; /* the generated key; items point into block */
  uint8_t *block;           /* item arrays and bytes of key; null until output */
  int32_t blockSize;
  /* followed by the 3 * count - 1 records */
} RsaKeyGenContext;

/* (Y, X) pairs for (bits mod count, count) = (0,3) (0,4) (1,3) (1,4) (2,3)
 * (2,4) (3,4), each a 4-byte big-endian number. */
extern const uint8_t rsa_prime_shape_constants[7][8];

/* Generation-method slots (the TkGenMethod shapes of tk.h). */
int rsa_keygen_query(uint32_t *ctxSize, uint32_t *auxSize, uint32_t *seedLength,
                     const void **outputType, const TkKeyInfoType **publicType, void *param,
                     const TkMethodRecord *record, TkOwnerRecord *owner);
int rsa_keygen_method_init(void *ctx, void *aux, void *param, const TkMethodRecord *record,
                           TkOwnerRecord *owner, uintptr_t reserved, const TkCancel *cancel);
int rsa_keygen_method_generate(void *ctx, void *target, void *other, void **value,
                               const uint8_t *seed, const TkCancel *cancel);
int rsa_keygen_attach_cleanup(TkSecureBuffer *buffer);

/* Inner operations. */
int rsa_keygen_check_count(int32_t count, int32_t bits);
int rsa_keygen_init(RsaKeyGenContext *ctx, const RsaKeyGenParams *params);
int rsa_keygen_generate(RsaKeyGenContext *ctx, void **keyOut, const uint8_t *seed,
                        const TkCancel *cancel);
int rsa_keygen_seed_to_number(const uint8_t *seed, int32_t b, MpInt *x);
int rsa_keygen_shape_candidate(MpInt *p, int32_t b, int32_t count, int32_t rem);
int rsa_keygen_sort_primes(int32_t count, MpInt *primes);
int rsa_keygen_derive(RsaKeyGenContext *ctx, const TkCancel *cancel);
int rsa_keygen_self_test(RsaKeyGenContext *ctx, const TkCancel *cancel);
int rsa_keygen_output(RsaKeyGenContext *ctx, RsaMultiPrimeKeyInfo *key);
void rsa_keygen_destroy(void *ctx);

/* The RSA key-generation type (getter kind 0; a get with
 * &rsa_keygen_info_type gives the RsaKeyGenParams copy in object memory):
 * its info is an RsaKeyGenParams (copied with
 * its exponent bytes into object memory; null info or a negative exponent
 * length -> 513); it makes a generation context. */
extern const TkAlgInfoType rsa_keygen_info_type;
int tk_info_rsa_keygen(const void **descriptor);

/* The method (a TkMethod whose slots 0..3 hold the four routines above in
 * their .other members) and its record {RSA key-generation type, key kind
 * 0, no key form}. */
extern const TkMethod rsa_keygen_method;
extern const TkMethodRecord rsa_keygen_record;

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
