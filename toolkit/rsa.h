/* RSA layer of the toolkit: the arithmetic slot table every RSA context
 * carries, the raw RSA public block method, and the RSA key-info records
 * with their key-info handlers.
 *
 * Raw public method.  A TkMethod of the keyed class: each whole block of
 * input, read as a big-endian number x, becomes x^e mod n written as exactly
 * k bytes, k = (bit length of n + 7) div 8.  Moduli of up to 4096 bits are
 * taken.  Its slots answer algorithm-tier codes; big-number codes leave
 * through mp_error_to_alg.  The method record `rsa_raw_public_record` offers
 * it for the raw RSA public algorithm type, key kind 0, with the key in the
 * RSA public-key form.
 *
 * Key-info records.  Every item is an unsigned big-endian number.  A record
 * stored in a key is copied into key memory without leading zero bytes (a
 * zero value has length 0).  Every private key is stored in the multi-prime
 * form; the public and two-prime records are derived from it on request and
 * cached in the key, their items pointing into the stored record's bytes.
 * The handlers answer interface-tier codes.
 */
#ifndef TKCRYPT_TOOLKIT_RSA_H
#define TKCRYPT_TOOLKIT_RSA_H

#include <stdint.h>

#include "bignum/mpint.h"
#include "bignum/tkcancel.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Largest modulus the RSA contexts take, in bits. */
#define RSA_MAX_MODULUS_BITS 4096

/* ==== arithmetic slots ==================================================== */

typedef int (*RsaPowerFn)(const MpInt *base, const MpInt *exponent, const MpInt *modulus,
                          MpInt *out, const TkCancel *cancel);
typedef int (*RsaCrtTwoPrimeFn)(const MpInt *in, const MpInt *p, const MpInt *q, const MpInt *dp,
                                const MpInt *dq, const MpInt *qinv, MpInt *out,
                                const TkCancel *cancel);
typedef int (*RsaCrtMultiPrimeFn)(const MpInt *in, int32_t count, MpInt *primes,
                                  MpInt *exponents, const MpInt *coefficients, MpInt *out,
                                  const TkCancel *cancel);
typedef int (*RsaInverseFn)(const MpInt *a, const MpInt *m, MpInt *out);
typedef int (*RsaReduceFn)(const MpInt *a, const MpInt *m, MpInt *out);
typedef int (*RsaGcdFn)(const MpInt *a, const MpInt *b, MpInt *out);
typedef int (*RsaModMulFn)(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);

/* Seven slots; each answers the engine's codes (256..269, 1 when cancelled).
 * Defaults: modexp_power, modexp_crt2, modexp_crt, mp_mod_inverse, mp_mod,
 * mp_gcd, mp_mod_mul. */
typedef struct RsaArithMethods {
  RsaPowerFn power;                 /* 0 */
  RsaCrtTwoPrimeFn crtTwoPrime;     /* 1 */
  RsaCrtMultiPrimeFn crtMultiPrime; /* 2 */
  RsaInverseFn inverse;             /* 3 */
  RsaReduceFn reduce;               /* 4 */
  RsaGcdFn gcd;                     /* 5 */
  RsaModMulFn modMul;               /* 6 */
} RsaArithMethods;

/* Stores each routine in its slot; a null argument gets the default. */
void rsa_arith_methods_init(RsaArithMethods *table, RsaPowerFn power,
                            RsaCrtTwoPrimeFn crtTwoPrime, RsaCrtMultiPrimeFn crtMultiPrime,
                            RsaInverseFn inverse, RsaReduceFn reduce, RsaGcdFn gcd,
                            RsaModMulFn modMul);

/* ==== key-info records ==================================================== */

typedef struct RsaPublicKeyInfo {
  TkItem modulus;
  TkItem publicExponent;
} RsaPublicKeyInfo;

/* Two primes.  prime1..coefficient lie consecutively: arrays of 2, 2, 1. */
typedef struct RsaPrivateKeyInfo {
  TkItem modulus;         /* n */
  TkItem publicExponent;  /* e */
  TkItem privateExponent; /* d */
  TkItem prime1;          /* p */
  TkItem prime2;          /* q */
  TkItem exponent1;       /* d mod (p - 1) */
  TkItem exponent2;       /* d mod (q - 1) */
  TkItem coefficient;     /* q^-1 mod p */
} RsaPrivateKeyInfo;

/* The stored form of every private key.  primes (p, q, r3, ...), exponents
 * d mod (prime - 1) in the same order, coefficients q^-1 mod p and then
 * (p*q*...*r(i-1))^-1 mod r(i). */
typedef struct RsaMultiPrimeKeyInfo {
  TkItem modulus;
  TkItem publicExponent;
  TkItem privateExponent;
  int32_t count;        /* number of primes */
  TkItem *primes;       /* count items */
  TkItem *exponents;    /* count items */
  TkItem *coefficients; /* count - 1 items */
} RsaMultiPrimeKeyInfo;

/* Key-info type descriptors (identities; callers pass the getters). */
extern const TkKeyInfoType rsa_public_key_info_type;
extern const TkKeyInfoType rsa_private_key_info_type;
extern const TkKeyInfoType rsa_multiprime_key_info_type;

/* Getters: store the descriptor and answer the kind, 1. */
int tk_info_rsa_public_key(const void **descriptor);
int tk_info_rsa_private_key(const void **descriptor);
int tk_info_rsa_multiprime_key(const void **descriptor);

/* Copies modulus and exponent into key memory and ORs 0x86 into the key's
 * kind byte.  Null info -> 513; 518 when key memory runs out. */
int rsa_public_key_info_set(TkKey *key, const void *info);
/* The public record from the stored multi-prime record. */
int rsa_public_key_info_derive(void **value, TkKey *key);
/* Stores a two-prime record in the multi-prime form. */
int rsa_private_key_info_set(TkKey *key, const void *info);
/* The two-prime record from the stored multi-prime one; 527 unless it has
 * exactly two primes. */
int rsa_private_key_info_derive(void **value, TkKey *key);
/* Stores a multi-prime record.  A count below 1, or null arrays -> 513. */
int rsa_multiprime_key_info_set(TkKey *key, const void *info);
/* Derive handler of a type that cannot be derived: 527 always. */
int tk_info_no_derive(void **value, TkKey *key);

/* ==== raw RSA public method =============================================== */

/* Algorithm types of the raw RSA operations (identities).  The public side
 * is served by rsa_raw_public_method, the private side by the RSA private
 * method of the private-key module. */
extern const TkIdentity rsa_raw_public_alg_type;
extern const TkIdentity rsa_raw_private_alg_type;

/* Implementation context of the raw public method. */
typedef struct RsaRawContext {
  int32_t blockLength; /* k, the modulus length in bytes */
  uint8_t *block;      /* blockLength bytes for a partial input block; null until loaded */
  int32_t buffered;    /* input bytes waiting in block, below blockLength */
  MpInt modulus;       /* n */
  MpInt exponent;      /* e */
  RsaArithMethods arith;
} RsaRawContext;

/* Bit length of an unsigned big-endian byte string (leading zeros skipped;
 * 0 for an empty or all-zero string). */
uint32_t rsa_bit_length_of_bytes(const uint8_t *bytes, uint32_t len);

/* TkMethod slots (keyed form; keyInfo is an RsaPublicKeyInfo). */
int rsa_raw_context_size(uint32_t *size, const void *keyInfo, void *param,
                         const TkMethodRecord *record, TkOwnerRecord *owner);
int rsa_raw_init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                 const TkMethodRecord *record, TkOwnerRecord *owner, const TkCancel *cancel);
int rsa_raw_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                   const uint8_t *in, uint32_t inLen, const TkCancel *cancel);
/* 6 when a partial block is buffered; the partial block is dropped (wiped)
 * either way, so the context is ready for the next operation. */
int rsa_raw_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                  const TkCancel *cancel);
int rsa_raw_output_size(void *ctx, uint32_t *size, uint32_t inLen);
int rsa_raw_block_size(void *ctx, uint32_t *size);
int rsa_raw_attach_cleanup(TkSecureBuffer *implContext);

/* Supporting operations. */
int rsa_raw_load_key(RsaRawContext *ctx, const RsaPublicKeyInfo *keyInfo);
int rsa_raw_process(RsaRawContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    const uint8_t *in, uint32_t inLen, const TkCancel *cancel);
int rsa_raw_block(RsaRawContext *ctx, uint8_t *out, uint32_t *written, uint32_t maxOut,
                  const uint8_t *in, const TkCancel *cancel);
int rsa_raw_check_empty(const RsaRawContext *ctx);
void rsa_raw_cleanup(void *ctx);

extern const TkMethod rsa_raw_public_method;
/* {raw public type, key kind 0, RSA public-key form, rsa_raw_public_method}. */
extern const TkMethodRecord rsa_raw_public_record;

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
