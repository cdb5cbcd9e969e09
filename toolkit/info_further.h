/* Info types that belong to no single algorithm: the RSA key as modulus and
 * private exponent, the typed blob, the standalone PKCS #1 v1.5 block
 * contexts and three further types kept for configuration.
 *
 * - (n, d) key form (tk_info_rsa_nd_key, kind 1): an RsaNdKeyInfo.  Set
 *   copies both numbers into key memory without leading zero bytes (null
 *   info -> 513) and leaves the key's kind byte alone; on a key that holds
 *   an RSA private key it is derived from the stored record (its items point
 *   into that record).
 * - typed blob (tk_info_typed_blob): a TkTypedBlob is copied with its bytes
 *   into one block of object memory: the record, then the bytes at the first
 *   multiple of 8 at or after the record's end, then for form 2 a
 *   TkTypedBlobRef at the first multiple of 8 after the bytes, which is also
 *   published under the reference type.  Null info, a null blobData with a
 *   length, or a block that would exceed 4 GiB -> 513.  Out of memory ->
 *   518 with the info list left as it was (neither record pushed).
 *   tk_info_typed_blob_ref sets a form-2 blob from a TkTypedBlobRef.
 * - standalone PKCS #1 v1.5 contexts: tk_info_pkcs1_public (type 2
 *   encryption with a public key, tk_encrypt_init) and tk_info_pkcs1_private
 *   (type 2 decryption with a private key, tk_decrypt_init); no info.  Then
 *   tk_cipher_update collects at most one block (k - 11 bytes to encrypt, k
 *   to decrypt) and tk_cipher_final writes the result; the encryption final
 *   draws its nonzero padding bytes from the random object it is given.
 * - tk_info_extra_type1..3: placeholders; setting them answers 542.
 */
#ifndef TKCRYPT_TOOLKIT_INFO_FURTHER_H
#define TKCRYPT_TOOLKIT_INFO_FURTHER_H

#include <stdint.h>

#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct RsaNdKeyInfo {
  TkItem modulus;
  TkItem privateExponent;
} RsaNdKeyInfo;

extern const TkKeyInfoType rsa_nd_key_info_type;
/* Key-info getter (kind 1): set with an RsaNdKeyInfo; a get with
 * &rsa_nd_key_info_type gives an RsaNdKeyInfo in key memory. */
int tk_info_rsa_nd_key(const void **descriptor);
int rsa_nd_key_info_set(TkKey *key, const void *info);
int rsa_nd_key_info_derive(void **value, TkKey *key);

typedef struct TkTypedBlob {
  uintptr_t blobTag;
  uint32_t blobForm; /* 2: a reference record is published too */
  uint8_t *blobData;
  uint32_t blobLength;
} TkTypedBlob;

typedef struct TkTypedBlobRef {
  uintptr_t blobTag;
  uint8_t *blobData;
  uint32_t blobLength;
} TkTypedBlobRef;

extern const TkAlgInfoType tk_typed_blob_info_type;
extern const TkAlgInfoType tk_typed_blob_ref_info_type;
/* Algorithm-info getters (kind 0): set with a TkTypedBlob / TkTypedBlobRef;
 * a get with &tk_typed_blob_info_type / &tk_typed_blob_ref_info_type gives
 * the copy in object memory. */
int tk_info_typed_blob(const void **descriptor);
int tk_info_typed_blob_ref(const void **descriptor);
int tk_typed_blob_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *blob);
int tk_typed_blob_set_form2(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info);

/* Algorithm-info getters (kind 0) of marker types: null info (not read); a
 * get gives null. */
int tk_info_pkcs1_public(const void **descriptor);
int tk_info_pkcs1_private(const void **descriptor);
void *pkcs1_public_make_context(const TkAlgInfoType *type, TkAlgorithm *alg);
void *pkcs1_private_make_context(const TkAlgInfoType *type, TkAlgorithm *alg);

/* Kind 0; a set answers 542, a get 535. */
int tk_info_extra_type1(const void **descriptor);
int tk_info_extra_type2(const void **descriptor);
int tk_info_extra_type3(const void **descriptor);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
