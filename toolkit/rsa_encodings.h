/* The pieces the RSA key-encoding types (rsa.h: tk_info_rsa_spki,
 * tk_info_rsa_pkcs8) are built from: their ASN.1 templates, the algorithm
 * identifiers, and the codec steps.
 *
 *   SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
 *                                       subjectPublicKey BIT STRING }
 *   RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
 *   PrivateKeyInfo ::= SEQUENCE { version INTEGER (0),
 *                                 privateKeyAlgorithm AlgorithmIdentifier,
 *                                 privateKey OCTET STRING,
 *                                 attributes [0] IMPLICIT SET OF ... OPTIONAL }
 *   RSAPrivateKey ::= SEQUENCE { version INTEGER (0 two-prime, 1 multi),
 *                                n, e, d, p, q, d mod (p-1), d mod (q-1),
 *                                q^-1 mod p, otherPrimeInfos OPTIONAL }
 *   OtherPrimeInfo ::= SEQUENCE { prime, exponent, coefficient }
 *
 * Input is BER, except that the BIT STRING and the OCTET STRING must come in
 * their primitive form: their constructed (segmented) forms are refused with
 * 524.  Output is DER.  Everything is written with rsaEncryption
 * (1.2.840.113549.1.1.1) and NULL parameters; a public key is also accepted
 * under id-ea-rsa (2.5.8.1.1).  Parameters are read but not checked, and
 * attributes are accepted and ignored (never written).  Version 0 and 1 of
 * RSAPrivateKey are both accepted whatever the number of primes; the output
 * has version 1 exactly when there are more than two primes.
 *
 * All functions answer interface-tier codes.
 */
#ifndef TKCRYPT_TOOLKIT_RSA_ENCODINGS_H
#define TKCRYPT_TOOLKIT_RSA_ENCODINGS_H

#include <stdint.h>

#include "toolkit/asn1.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Content bytes of the identifiers: rsaEncryption (written, accepted by
 * both types) and id-ea-rsa (accepted on public input only). */
extern const TkItem rsa_encryption_identifier;
extern const TkItem rsa_ea_rsa_identifier;

/* Templates.  Slots:
 *   spki:        0 null, 1 identifier content (TkItem), 2 the whole
 *                parameters element (TkItem), 3 the key bits (Asn1BitString)
 *   public key:  0 null, 1 modulus, 2 exponent (TkItem magnitudes)
 *   pkcs8:       0 null, 1 the version (uint16_t, expected 0), 2 identifier,
 *                3 parameters, 4 privateKey content (TkItems), 5 null
 *   private key: 0 null, 1 version (uint16_t), 2..9 the eight numbers,
 *                10 otherPrimeInfos content (the concatenated elements)
 *   other prime: 0 null, 1 prime, 2 exponent, 3 coefficient */
extern const Asn1TemplateEntry rsa_spki_template[];
extern const Asn1TemplateEntry rsa_public_key_template[];
extern const Asn1TemplateEntry rsa_pkcs8_template[];
extern const Asn1TemplateEntry rsa_private_key_template[];
extern const Asn1TemplateEntry rsa_other_prime_template[];

/* 1 when both items have the same length and bytes, else 0. */
int tk_item_equal(const TkItem *a, const TkItem *b);

/* Decodes a SubjectPublicKeyInfo; the items point into info.  A BIT STRING
 * with unused bits -> 524. */
int spki_decode(TkItem *identifier, TkItem *parameters, TkItem *keyBits, const TkItem *info);
/* Encodes one into a new block (out; the owner wipes it and releases it
 * with tkmem_free). */
int spki_encode(TkItem *out, const TkItem *identifier, const TkItem *parameters,
                const TkItem *keyBits);
/* The same for a PrivateKeyInfo; privateKey is the OCTET STRING content.
 * A version other than 0 -> 524. */
int pkcs8_decode(TkItem *identifier, TkItem *parameters, TkItem *privateKey, const TkItem *info);
int pkcs8_encode(TkItem *out, const TkItem *identifier, const TkItem *parameters,
                 const TkItem *privateKey);

/* Number of primes an otherPrimeInfos content gives: 2 plus one per element
 * (item null or empty: 2).  data and length receive the content.  An element
 * of indefinite length -> 524; a header that does not fit -> 525. */
int rsa_other_prime_count(const TkItem *item, int32_t *count, const uint8_t **data,
                          uint32_t *length);
/* Stores a key of count (three or more) primes: items are the eight numbers
 * of RSAPrivateKey in their order, data/length the otherPrimeInfos content
 * holding count - 2 elements.  Nothing is stored unless every element
 * decodes. */
int rsa_other_primes_decode(TkKey *key, const TkItem *items, int32_t count, const uint8_t *data,
                            uint32_t length);
/* The otherPrimeInfos content of a record in a new block (out; wiped and
 * released by the owner).  Two primes or fewer: 0 with out untouched. */
int rsa_other_primes_encode(const RsaMultiPrimeKeyInfo *record, TkItem *out);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
