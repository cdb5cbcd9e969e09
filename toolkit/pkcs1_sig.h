/* PKCS #1 v1.5 signatures over a DigestInfo (RSASSA-PKCS1-v1_5).
 *
 * An algorithm object becomes a signature object when the signature type
 * (getter tk_info_sig_alg, no info) is set on it: its make_context builds a
 * Pkcs1SigContext, which joins a digest sub-context (SHA-1) and the two
 * PKCS #1 block contexts of toolkit/pkcs1.h.
 *
 *   verification: the message goes through the digest; at final the
 *     signature is opened with the public key (raw RSA public operation, type
 *     1 block removed) and the opened bytes must equal, byte for byte, one of
 *     the two DER DigestInfo encodings of the computed digest (with or without
 *     NULL algorithm parameters).  Nothing may precede or follow it, and no
 *     length may take another form: there is no parsing of the opened block.
 *   signing: the digest's DigestInfo is DER-encoded (with NULL parameters),
 *     padded as a type 1 block and put through the raw RSA private operation.
 *
 * Class slots of the signature context (pkcs1_sig_class):
 *   0 destroy       pkcs1_sig_context_destroy
 *   1 init_no_key   sign init: tk_alg_init_no_key(alg, privateKey, cancel,
 *                   methods) reaches pkcs1_sig_sign_init
 *   2 init          pkcs1_sig_verify_init (tk_verify_init)
 *   3 generate      none
 *   4 update        pkcs1_sig_update (tk_verify_update), both directions
 *   5 signFinal     pkcs1_sig_sign_final (tk_sign_final)
 *   6 final         pkcs1_sig_verify_final (tk_verify_final)
 *
 * Sign final: room for fewer than k bytes is refused (536, *outLen = k)
 * before the digest is finished, so a retry with more room signs the same
 * message.  Any later failure has used up the message's digest: the
 * collected data is dropped and the object answers 514 until a new init.
 * Both finals answer 514 after an init of the other direction.
 *
 * One final per init: once a final has finished the digest (a signature
 * written; a verification with any answer), a further final of either
 * direction, and an update with data, answer 533 until the next init.  A
 * retried final would otherwise sign, or check a signature against, the
 * digest of the empty message.
 *
 * A failed sign init, at whichever step, wipes and releases the digest's
 * and the private side's implementation contexts, so nothing of an earlier
 * init's key stays in the object.
 *
 * Results are interface-tier codes: 540 the opened block is not the
 * DigestInfo of the message's digest, 524 the block is malformed or its value
 * is not below the modulus, 525 the signature is not k bytes long (an empty
 * one included), 518 memory.
 */
#ifndef TKCRYPT_TOOLKIT_PKCS1_SIG_H
#define TKCRYPT_TOOLKIT_PKCS1_SIG_H

#include <stdint.h>

#include "toolkit/info_generic.h"
#include "toolkit/pkcs1.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Scratch sizes: a 4096-bit modulus, the largest the built-in raw method
 * accepts, gives k = 512, the least scratch a final takes; the verification
 * final takes k bytes when a caller's method serves a larger modulus.  64
 * bytes hold any digest. */
#define PKCS1_SIG_SCRATCH 512u
#define PKCS1_SIG_DIGEST_MAX 64u

/* The signature algorithm-info type: a TkAlgInfoType head and two words. */
typedef struct Pkcs1SigInfoType {
  const TkAlgInfoMethods *methods;
  const TkAlgInfoType *digestAlgorithmType;  /* the digest's algorithm-info type */
  const TkAlgInfoType *digestIdentifierType; /* its algorithm-identifier type (oid, get) */
} Pkcs1SigInfoType;

typedef struct Pkcs1SigContext {
  TkClassTag classTag;
  TkOwnerRecord *owner;
  TkSelection *selected;
  const TkContextMethods *classMethods;
  TkDigestContext digest;
  Pkcs1Context publicSide;
  Pkcs1Context privateSide;
  const TkAlgInfoType *digestIdType;
  uint32_t finished; /* 1 once a final of the last init has finished the digest */
} Pkcs1SigContext;

/* The SHA-1 algorithm-identifier type: OID 1.3.14.3.2.26 with NULL
 * parameters (05 00), identifying tk_sha1_info_type. */
extern const TkAlgIdType pkcs1_sha1_identifier_type;

/* The SHA-1 signature type and its getter (kind 0): set with null info (not
 * read); a get with &pkcs1_sig_sha1_type gives null.
 *
 * SHA-1 is broken for collisions (chosen-prefix collisions are practical):
 * never sign with it data that another party chose or shaped; it is kept to
 * verify existing signatures and to sign what the signer made itself. */
extern const Pkcs1SigInfoType pkcs1_sig_sha1_type;
int tk_info_sig_alg(const void **descriptor);

extern const TkContextMethods pkcs1_sig_class;

void *pkcs1_sig_make_context(const TkAlgInfoType *type, TkAlgorithm *alg);
Pkcs1SigContext *pkcs1_sig_context_init(Pkcs1SigContext *ctx, TkOwnerRecord *owner,
                                        const TkAlgInfoType *digestAlgorithmType,
                                        const TkAlgInfoType *digestIdentifierType);
void pkcs1_sig_context_destroy(void *ctx);
int pkcs1_sig_verify_init(void *ctx, TkKey *key, TkMethodList methods, const TkCancel *cancel);
int pkcs1_sig_sign_init(void *ctx, TkKey *key, TkMethodList methods, const TkCancel *cancel);
int pkcs1_sig_update(void *ctx, const uint8_t *in, uint32_t len, const TkCancel *cancel);
int pkcs1_sig_verify_final(void *ctx, const uint8_t *signature, uint32_t signatureLength,
                           TkAlgorithm *random, const TkCancel *cancel);
int pkcs1_sig_sign_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                         TkAlgorithm *random, const TkCancel *cancel);

/* tk_sign_final without a random object: 516 for a bad handle, 515/517
 * without a signature context, 514 unless initialised for signing. */
int pkcs1_sig_sign(TkAlgorithm *alg, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                   const TkCancel *cancel);

/* Hand-built DER DigestInfo: 0, or 1 when it does not fit dstLen (nothing
 * written) or oidLength is above 127 (its length is one byte). */
int pkcs1_digest_info_build(uint32_t *outLen, uint8_t *dst, uint32_t dstLen, const uint8_t *oid,
                            uint32_t oidLength, const uint8_t *digest, uint32_t digestLength,
                            int withNull);
/* DigestInfo through the DER encoder; algorithmIdentifier is a complete
 * AlgorithmIdentifier encoding.  Interface-tier result. */
int pkcs1_digest_info_encode(uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                             const TkItem *algorithmIdentifier, const uint8_t *digest,
                             uint32_t digestLength);

/* Bytes of a DER definite length: 1..5 (a negative n gives 1). */
int der_length_size(int32_t n);
/* Writes a definite length of the given size (from der_length_size). */
void der_length_write(uint8_t *out, int size, int32_t n);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
