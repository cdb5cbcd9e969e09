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

/* Getters of key-info types: store the descriptor and answer the kind, 1.
 * Set with tk_key_set_info(key, getter, &record); get with
 * tk_key_get_info(key, &value, &descriptor named above), value then points
 * to a record of the same type in key memory (the key owns it until it is
 * destroyed).
 * - tk_info_rsa_public_key: an RsaPublicKeyInfo; a get derives it from a
 *   private key.
 * - tk_info_rsa_private_key: an RsaPrivateKeyInfo (two primes); a get
 *   answers 527 unless the key holds exactly two primes.
 * - tk_info_rsa_multiprime_key: an RsaMultiPrimeKeyInfo (2 to 16 primes),
 *   the form every private key is stored in. */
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

/* Key encodings.  The value of each type is a TkItem over DER bytes in key
 * memory; setting takes a TkItem over the BER encoding (see
 * rsa_encodings.h for what is accepted).
 * - SubjectPublicKeyInfo (X.509) carrying an RSAPublicKey: setting stores
 *   the public key; asking for it re-encodes the stored numbers (from the
 *   private key when the key holds one).
 * - PrivateKeyInfo (PKCS #8, version 0) carrying an RSAPrivateKey with
 *   otherPrimeInfos for three or more primes: setting stores the private
 *   key in the multi-prime form; asking for it re-encodes it (527 for a key
 *   without private numbers).
 * Both are key-info types (kind 1): tk_key_set_info(key, tk_info_rsa_spki,
 * &item) with a TkItem over the BER bytes; tk_key_get_info(key, &value,
 * &rsa_spki_key_info_type) gives a TkItem over the DER bytes in key memory
 * (the key owns both). */
extern const TkKeyInfoType rsa_spki_key_info_type;
extern const TkKeyInfoType rsa_pkcs8_key_info_type;
int tk_info_rsa_spki(const void **descriptor);
int tk_info_rsa_pkcs8(const void **descriptor);
int rsa_spki_info_set(TkKey *key, const void *info /* const TkItem */);
int rsa_spki_info_derive(void **value, TkKey *key);
int rsa_pkcs8_info_set(TkKey *key, const void *info /* const TkItem */);
int rsa_pkcs8_info_derive(void **value, TkKey *key);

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

/* ==== RSA private method with blinding ==================================== */

/* A TkMethod of the keyed class for the raw RSA private type: each whole
 * block x (big-endian, below n) becomes x^d mod n in exactly k bytes,
 * computed by the CRT over all primes of the key (2 to 16), never through d.
 * The operand is blinded: x is multiplied by r^e mod n before the CRT step
 * and the result by r^-1 mod n after it.  Before it is written the result
 * is checked against the public exponent (y^e mod n must give x back), so a
 * fault in one CRT half, or a stored record whose modulus is not the product
 * of its primes, gives 5 and writes nothing.  Moduli of up to 4096 bits.
 *
 * The blinding pair depends only on the key: r is drawn from the MD5
 * generator of toolkit/random.h keyed by MD5 digests of the first two
 * primes, once per key object (the pair is a derived key-info value cached
 * in the key).  Every operation with the same key object uses the same r:
 * the blinding is not refreshed per operation, and the exponentiation itself
 * is not constant-time.
 *
 * Slots answer algorithm-tier codes: 7 modulus above 4096 bits, a prime
 * count outside 2..16, or an even prime (the CRT step's Montgomery
 * arithmetic); 5 an empty item, a block not below n, or a result that fails
 * the check; 10 room below k; 6 at final when a partial block was buffered
 * (it is dropped and wiped at every final); 1 cancelled; 16 memory. */

/* The RSA blinded private-key value: the stored record and the pair, each
 * factor exactly k big-endian bytes (k = length of the stored modulus
 * item), which follow the three fields in the same block of key memory. */
typedef struct RsaBlindedKeyInfo {
  RsaMultiPrimeKeyInfo *key;
  TkItem blindingFactor;   /* r^e mod n */
  TkItem unblindingFactor; /* r^-1 mod n */
} RsaBlindedKeyInfo;

/* Most primes a private key may have. */
#define RSA_MAX_PRIMES 16

/* The blinded key-info type (kind 1, descriptor rsa_blinded_key_info_type):
 * set refuses (542); a get gives an RsaBlindedKeyInfo in key memory, only ever
 * derived from the stored private key (527 when the pair cannot be
 * computed: fewer than two primes, empty items, a modulus below 256, an even
 * modulus, no usable r; 518 key memory). */
extern const TkKeyInfoType rsa_blinded_key_info_type;
int tk_info_rsa_blinded_key(const void **descriptor);
int rsa_blinded_key_info_set(TkKey *key, const void *info);
int rsa_blinded_key_info_derive(void **value, TkKey *key);

/* Engine codes (0, 256..269).  The items receive exactly their length in
 * bytes.  rsa_blinding_pair: a modulus below 2^8 gives 263; when 64 draws
 * of r give no invertible value, 267. */
int rsa_blinding_from_key(const RsaMultiPrimeKeyInfo *record, TkItem *blindingItem,
                          TkItem *unblindingItem);
int rsa_blinding_pair(const MpInt *p, const MpInt *q, const MpInt *e, const MpInt *n,
                      MpInt *blinding, MpInt *unblinding);

/* Implementation context.  The three arrays lie inside the context after
 * the fixed fields, each from the next 8-byte boundary on. */
typedef struct RsaPrivateContext {
  int32_t blockLength; /* k */
  uint8_t *block;      /* k bytes for a partial input block */
  int32_t buffered;
  int32_t count; /* primes */
  MpInt blindingFactor;
  MpInt unblindingFactor;
  MpInt modulus;
  MpInt publicExponent; /* for the check of each result */
  MpInt *primes;        /* count records */
  MpInt *exponents;     /* count records: d mod (prime - 1) */
  MpInt *coefficients;  /* count - 1 records, as modexp_crt takes them */
  RsaArithMethods arith;
} RsaPrivateContext;

/* TkMethod slots (keyed form; keyInfo is an RsaBlindedKeyInfo). */
int rsa_priv_context_size(uint32_t *size, const void *keyInfo, void *param,
                          const TkMethodRecord *record, TkOwnerRecord *owner);
int rsa_priv_init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                  const TkMethodRecord *record, TkOwnerRecord *owner, const TkCancel *cancel);
int rsa_priv_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    const uint8_t *in, uint32_t inLen, const TkCancel *cancel);
int rsa_priv_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                   const TkCancel *cancel);
int rsa_priv_output_size(void *ctx, uint32_t *size, uint32_t inLen);
int rsa_priv_block_size(void *ctx, uint32_t *size);
int rsa_priv_attach_cleanup(TkSecureBuffer *implContext);

int rsa_priv_load_key(RsaPrivateContext *ctx, const RsaBlindedKeyInfo *keyInfo);
int rsa_priv_block(RsaPrivateContext *ctx, uint8_t *out, uint32_t *written, uint32_t maxOut,
                   const uint8_t *in, const TkCancel *cancel);
void rsa_priv_cleanup(void *ctx);

extern const TkMethod rsa_priv_method;
/* {raw private type, key kind 1, rsa_blinded_key_info_type, rsa_priv_method}. */
extern const TkMethodRecord rsa_priv_record;

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
