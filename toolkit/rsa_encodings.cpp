// RSA key encodings: SubjectPublicKeyInfo and PKCS #8 PrivateKeyInfo key-info
// types over the BER decoder and the DER encoder (see rsa_encodings.h).
#include "toolkit/rsa_encodings.h"

#include <cstddef>
#include <cstdint>

#include "bignum/tkmem.h"
#include "toolkit/info_generic.h"

namespace {

// Holds the identifier's content bytes alone: the tag 0x06 comes from the template entry, so this
// value can be compared directly with the item that decoding fills in.
const uint8_t kRsaEncryptionOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// A second identifier that rsa_spki_info_set accepts. rsa_pkcs8_info_set refuses it, and both
// derive handlers write kRsaEncryptionOid, so a key read under this identifier is written back
// under the other one.
const uint8_t kEaRsaOid[4] = {0x55, 0x08, 0x01, 0x01};

// PrivateKeyInfo version; RSAPrivateKey versions.
const uint16_t kPkcs8Version = 0;
constexpr uint16_t kTwoPrimeVersion = 0;
// Written when the key has more than two primes, that is, when rsa_other_primes_encode produced a
// block.
constexpr uint16_t kMultiPrimeVersion = 1;

// A block made by the encoder: wiped over its length and released on every
// path (it may hold private numbers).
struct EncodedBlock {
  // Null data means nothing is owned, so an early return before the encoder ran releases nothing.
  TkItem item{nullptr, 0};
  EncodedBlock() = default;
  ~EncodedBlock() {
    if (item.data != nullptr) {
      if (item.length > 0) tkmem_fill(item.data, 0, static_cast<size_t>(item.length));
      tkmem_free(item.data);
    }
  }
  // Copying is barred because two owners would wipe and free the same block twice.
  EncodedBlock(const EncodedBlock &) = delete;
  EncodedBlock &operator=(const EncodedBlock &) = delete;
};

// A zero-filled tkmem block, wiped and released on every path.
struct ScratchBlock {
  void *data = nullptr;
  size_t size = 0;
  // A failed allocation leaves data null instead of reporting an error, so users must test data
  // before touching the block.
  explicit ScratchBlock(size_t n) : size(n) {
    data = tkmem_alloc(n);
    if (data != nullptr) tkmem_fill(data, 0, n);
  }
  ~ScratchBlock() {
    if (data != nullptr) {
      tkmem_fill(data, 0, size);
      tkmem_free(data);
    }
  }
  ScratchBlock(const ScratchBlock &) = delete;
  ScratchBlock &operator=(const ScratchBlock &) = delete;
};

// The codec takes one array of untyped, non-const pointers for both directions. Dropping const
// here is valid as long as the codec only reads through the slot; writing through it to a constant
// such as kPkcs8Version would be undefined behaviour.
void *slot(const void *p) { return const_cast<void *>(p); }

// The length is signed, so testing for more than zero also stops a negative length from becoming a
// huge one when it is later cast to uint32_t.
bool usable(const TkItem *in) { return in != nullptr && in->data != nullptr && in->length > 0; }

// Encodes into out and moves the encoding into key memory; out is {null, 0}
// on failure.
template <class Encode>
int encode_into_key(TkKey *key, void **value, Encode encode) {
  // The item header itself is allocated in key memory because it becomes the derived value, which
  // must outlive this call. The encoding is built outside key memory and handed over afterwards;
  // *value is written only when all three steps have succeeded.
  TkItem *out = nullptr;
  int rc = tk_alloc(key, &out, sizeof(TkItem));
  if (rc != 0) return rc;
  out->data = nullptr;
  out->length = 0;
  rc = encode(out);
  if (rc != 0) return rc;
  // Takes the address of the pointer, not the pointer, so that out->data can be changed by the
  // hand-over.
  rc = tk_alloc_adopt(key, &out->data, static_cast<uint32_t>(out->length));
  if (rc != 0) {
    out->length = 0;
    return rc;
  }
  *value = out;
  return 0;
}

}  // namespace

extern "C" {

// The cast is needed because TkItem holds a non-const pointer. The bytes are static constants, so
// nobody may write to them or release them through this item.
const TkItem rsa_encryption_identifier = {const_cast<uint8_t *>(kRsaEncryptionOid),
                                          sizeof kRsaEncryptionOid};
const TkItem rsa_ea_rsa_identifier = {const_cast<uint8_t *>(kEaRsaOid), sizeof kEaRsaOid};

// ---- templates -------------------------------------------------------------------

const Asn1TemplateEntry rsa_spki_template[] = {
    {0x30, nullptr, nullptr, 0, "subjectPublicKeyInfo"},
    {0x30, nullptr, nullptr, 0, "algorithm"},
    {0x06, asn1_item_copy, asn1_item_encode, 1, "algorithm"},
    {ASN1_T_ANY_CONSTRUCTED | ASN1_T_OPTIONAL, nullptr, nullptr, 2, "parameters"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {0x03, asn1_bit_string_decode, asn1_bit_string_encode, 3, "subjectPublicKey"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

// The fourth column is an index into the caller's slots array: here 1 is the modulus and 2 the
// exponent. Index 0 stands on entries without handlers, which is why every slots array in this
// file starts with a null pointer. Renumbering an entry means reordering each array used with the
// template.
const Asn1TemplateEntry rsa_public_key_template[] = {
    {0x30, nullptr, nullptr, 0, "RSAPublicKey"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 1, "modulus"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 2, "publicExponent"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

// The version entry has different handlers for reading and writing, yet both directions pass the
// same constant, kPkcs8Version, in slot 1.
const Asn1TemplateEntry rsa_pkcs8_template[] = {
    {0x30, nullptr, nullptr, 0, "privateKeyInfo"},
    {0x02, asn1_uint16_expect, asn1_uint16_encode, 1, "version"},
    {0x30, nullptr, nullptr, 0, "privateKeyAlgorithm"},
    {0x06, asn1_item_copy, asn1_item_encode, 2, "algorithm"},
    {ASN1_T_ANY_CONSTRUCTED | ASN1_T_OPTIONAL, nullptr, nullptr, 3, "parameters"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {0x04, asn1_item_copy, asn1_item_encode, 4, "privateKey"},
    // [0] IMPLICIT SET OF Attribute: read whole and dropped; its slot is null.
    {0xA0 | ASN1_T_IMPLICIT | ASN1_T_OPTIONAL, nullptr, nullptr, 5, "attributes"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

// Unlike the outer PKCS #8 version, this version is decoded into a variable, since two values are
// acceptable and the caller decides. Slots 2 to 9 follow the field order of RsaPrivateKeyInfo.
const Asn1TemplateEntry rsa_private_key_template[] = {
    {0x30, nullptr, nullptr, 0, "RSAPrivateKey"},
    {0x02, asn1_uint16_decode, asn1_uint16_encode, 1, "version"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 2, "modulus"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 3, "publicExponent"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 4, "privateExponent"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 5, "prime1"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 6, "prime2"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 7, "exponent1"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 8, "exponent2"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 9, "coefficient"},
    // Taken whole: its content is counted and decoded element by element.
    {0x30 | ASN1_T_OPTIONAL, asn1_item_copy, asn1_item_encode, 10, "otherPrimeInfos"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

// Describes one element of otherPrimeInfos; it is run once for each prime after the second.
const Asn1TemplateEntry rsa_other_prime_template[] = {
    {0x30, nullptr, nullptr, 0, "OtherPrimeInfo"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 1, "prime"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 2, "exponent"},
    {0x02, asn1_uint_decode, asn1_uint_encode, 3, "coefficient"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

// ---- codec steps --------------------------------------------------------------------

int tk_item_equal(const TkItem *a, const TkItem *b) {
  // Comparing lengths first keeps the loop inside both items, and two empty items compare equal
  // without their data being read.
  if (a->length != b->length) return 0;
  // Stops at the first difference, so the run time depends on the contents. The callers here
  // compare algorithm identifiers, not key numbers.
  for (int32_t i = 0; i < a->length; ++i)
    if (a->data[i] != b->data[i]) return 0;
  return 1;
}

int spki_decode(TkItem *identifier, TkItem *parameters, TkItem *keyBits, const TkItem *info) {
  // The outputs are cleared before decoding because parameters is optional and the caller passes
  // uninitialised items. keyBits is set only on success, so callers must not read it after an
  // error.
  Asn1BitString bits{nullptr, 0, 0};
  *identifier = TkItem{nullptr, 0};
  *parameters = TkItem{nullptr, 0};
  void *slots[] = {nullptr, identifier, parameters, &bits};
  const int rc = asn1_decode(rsa_spki_template, 0, info->data, static_cast<uint32_t>(info->length),
                             nullptr, slots);
  if (rc != 0) return asn1_error_to_api(rc);
  // The bit string carries an encoded structure made of whole bytes, so a value ending in a
  // partial byte cannot be one.
  if (bits.unusedBits != 0) return TK_E_BAD_DATA;
  *keyBits = TkItem{const_cast<uint8_t *>(bits.data), bits.length};
  return 0;
}

int spki_encode(TkItem *out, const TkItem *identifier, const TkItem *parameters,
                const TkItem *keyBits) {
  // Borrows the caller's bytes for the duration of the call; the zero declares that every bit of
  // the last byte is used.
  Asn1BitString bits{keyBits->data, keyBits->length, 0};
  void *slots[] = {nullptr, slot(identifier), slot(parameters), &bits};
  return der_encode_alloc(rsa_spki_template, 0, slots, out);
}

int pkcs8_decode(TkItem *identifier, TkItem *parameters, TkItem *privateKey, const TkItem *info) {
  *identifier = TkItem{nullptr, 0};
  *parameters = TkItem{nullptr, 0};
  *privateKey = TkItem{nullptr, 0};
  void *slots[] = {nullptr, slot(&kPkcs8Version), identifier, parameters, privateKey, nullptr};
  const int rc = asn1_decode(rsa_pkcs8_template, 0, info->data, static_cast<uint32_t>(info->length),
                             nullptr, slots);
  return rc != 0 ? asn1_error_to_api(rc) : 0;
}

int pkcs8_encode(TkItem *out, const TkItem *identifier, const TkItem *parameters,
                 const TkItem *privateKey) {
  void *slots[] = {nullptr,          slot(&kPkcs8Version), slot(identifier),
                   slot(parameters), slot(privateKey),     nullptr};
  return der_encode_alloc(rsa_pkcs8_template, 0, slots, out);
}

// Counts primes by stepping from header to header without decoding the numbers. The count starts
// at 2 for the primes held in RSAPrivateKey's own fields: an otherPrimeInfos content of two
// elements of 40 and 42 bytes moves pos from 0 to 40 to 82 and gives 4.
int rsa_other_prime_count(const TkItem *item, int32_t *count, const uint8_t **data,
                          uint32_t *length) {
  *count = 2;
  // An absent or empty field is not an error: it leaves the count at 2, with null data and length
  // 0.
  const bool present = item != nullptr && item->data != nullptr && item->length > 0;
  *data = present ? item->data : nullptr;
  *length = present ? static_cast<uint32_t>(item->length) : 0;
  uint32_t pos = 0;
  while (pos < *length) {
    uint32_t total = 0, tag = 0, extra = 0;
    TkItem content{nullptr, 0};
    const int rc = asn1_read_header(&total, &tag, &extra, &content, *data + pos, *length - pos);
    if (rc != 0) return asn1_error_to_api(rc);
    // An indefinite length has no total to step over.
    if (total == 0) return TK_E_BAD_DATA;
    ++*count;
    pos += total;
  }
  return 0;
}

int rsa_other_primes_decode(TkKey *key, const TkItem *items, int32_t count, const uint8_t *data,
                            uint32_t length) {
  // The first two primes come from items, so this path needs at least one more in data. items
  // holds eight numbers in RSAPrivateKey order, from modulus to coefficient.
  if (count < 3) return TK_E_BAD_INFO;
  const size_t m = static_cast<size_t>(count);
  // The record, then count primes, count exponents and count - 1
  // coefficients; the items point into the caller's bytes.
  const size_t head =
      (sizeof(RsaMultiPrimeKeyInfo) + alignof(TkItem) - 1) / alignof(TkItem) * alignof(TkItem);
  // One block holds the record and its three arrays, with head rounded up so that the first TkItem
  // is aligned. With 4 primes there are 11 items: primes at 0 to 3, exponents at 4 to 7 and
  // coefficients at 8 to 10.
  ScratchBlock block(head + (3 * m - 1) * sizeof(TkItem));
  if (block.data == nullptr) return TK_E_ALLOC;
  auto *record = static_cast<RsaMultiPrimeKeyInfo *>(block.data);
  auto *primes = reinterpret_cast<TkItem *>(static_cast<uint8_t *>(block.data) + head);
  record->modulus = items[0];
  record->publicExponent = items[1];
  record->privateExponent = items[2];
  record->count = count;
  record->primes = primes;
  record->exponents = primes + m;
  record->coefficients = primes + 2 * m;
  record->primes[0] = items[3];
  record->primes[1] = items[4];
  record->exponents[0] = items[5];
  record->exponents[1] = items[6];
  // The first prime has no coefficient, so the coefficient array runs one behind the others: entry
  // 0 belongs to primes[1], and entry i - 1 to primes[i] in the loop below.
  record->coefficients[0] = items[7];

  uint32_t offset = 0;
  for (size_t i = 2; i < m; ++i) {
    void *slots[] = {nullptr, &record->primes[i], &record->exponents[i],
                     &record->coefficients[i - 1]};
    // Each decode reports how many bytes it used, which gives the start of the next element.
    uint32_t consumed = 0;
    const int rc =
        asn1_decode(rsa_other_prime_template, 0, data + offset, length - offset, &consumed, slots);
    if (rc != 0) return asn1_error_to_api(rc);
    offset += consumed;
  }
  // The record lives in the scratch block, which is wiped on return. That works because the set
  // handler copies the numbers into key memory.
  return rsa_multiprime_key_info_set(key, record);
}

int rsa_other_primes_encode(const RsaMultiPrimeKeyInfo *record, TkItem *out) {
  // Leaves out untouched, so the caller's null item tells it that there are no further primes.
  if (record->count <= 2) return 0;
  const size_t m = static_cast<size_t>(record->count) - 2;
  // The block must be zero-filled: the cleanup below skips entries with null data, which is how it
  // recognises elements not yet encoded when a step fails.
  ScratchBlock scratch(m * sizeof(TkItem));
  if (scratch.data == nullptr) return TK_E_ALLOC;
  auto *encoded = static_cast<TkItem *>(scratch.data);
  // Every encoding is wiped and released, also after a failure.
  struct Release {
    TkItem *items;
    size_t n;
    // Runs before scratch is destroyed, because release is declared after it, so the array of
    // items is still there to walk.
    ~Release() {
      for (size_t i = 0; i < n; ++i) {
        if (items[i].data == nullptr) continue;
        if (items[i].length > 0) tkmem_fill(items[i].data, 0, static_cast<size_t>(items[i].length));
        tkmem_free(items[i].data);
      }
    }
  } release{encoded, m};

  // Summed in 64 bits so that adding 32-bit lengths cannot wrap before the check against
  // INT32_MAX, the largest length a TkItem can hold.
  uint64_t sum = 0;
  for (size_t i = 0; i < m; ++i) {
    // With 4 primes, m is 2 and the loop takes primes and exponents 2 and 3 with coefficients 1
    // and 2.
    void *slots[] = {nullptr, &record->primes[i + 2], &record->exponents[i + 2],
                     &record->coefficients[i + 1]};
    const int rc = der_encode_alloc(rsa_other_prime_template, 0, slots, &encoded[i]);
    if (rc != 0) return rc;
    sum += static_cast<uint64_t>(encoded[i].length);
  }
  if (sum > INT32_MAX) return TK_E_OUTPUT_SHORT;
  // Ownership passes to the caller through out. The block must come from tkmem because
  // EncodedBlock releases it with tkmem_free.
  auto *joined = static_cast<uint8_t *>(tkmem_alloc(sum));
  if (joined == nullptr) return TK_E_ALLOC;
  size_t at = 0;
  for (size_t i = 0; i < m; ++i) {
    tkmem_copy(joined + at, encoded[i].data, static_cast<size_t>(encoded[i].length));
    at += static_cast<size_t>(encoded[i].length);
  }
  *out = TkItem{joined, static_cast<int32_t>(sum)};
  return 0;
}

// ---- key-info types -------------------------------------------------------------------

const TkKeyInfoType rsa_spki_key_info_type = {rsa_spki_info_set, rsa_spki_info_derive};
const TkKeyInfoType rsa_pkcs8_key_info_type = {rsa_pkcs8_info_set, rsa_pkcs8_info_derive};

int tk_info_rsa_spki(const void **descriptor) {
  *descriptor = &rsa_spki_key_info_type;
  return 1;
}

int tk_info_rsa_pkcs8(const void **descriptor) {
  *descriptor = &rsa_pkcs8_key_info_type;
  return 1;
}

// Decodes in two layers: the outer structure yields the algorithm identifier and the key bits, and
// the bits are then decoded as an RSAPublicKey. Nothing is stored in the key until both layers
// have succeeded.
int rsa_spki_info_set(TkKey *key, const void *info) {
  const auto *in = static_cast<const TkItem *>(info);
  if (!usable(in)) return TK_E_BAD_INFO;
  TkItem identifier, parameters, keyBits;
  int rc = spki_decode(&identifier, &parameters, &keyBits, in);
  if (rc != 0) return rc;
  // Checked before the inner decode, since the identifier decides what the key bits mean. Any
  // other algorithm is reported as unsupported, not as bad data.
  if (!tk_item_equal(&identifier, &rsa_encryption_identifier) &&
      !tk_item_equal(&identifier, &rsa_ea_rsa_identifier))
    return TK_E_INFO_UNSUPPORTED;
  RsaPublicKeyInfo pub{{nullptr, 0}, {nullptr, 0}};
  void *slots[] = {nullptr, &pub.modulus, &pub.publicExponent};
  // Bytes after the RSAPublicKey inside the BIT STRING are not examined.
  rc = asn1_decode(rsa_public_key_template, 0, keyBits.data, static_cast<uint32_t>(keyBits.length),
                   nullptr, slots);
  if (rc != 0) return asn1_error_to_api(rc);
  return rsa_public_key_info_set(key, &pub);
}

// Obtains the public record through the key, so it also serves a key that holds only the private
// form. The numbers are encoded as an RSAPublicKey first, and that block is then wrapped with the
// identifier.
int rsa_spki_info_derive(void **value, TkKey *key) {
  RsaPublicKeyInfo *pub = nullptr;
  int rc = tk_key_get_info(key, &pub, &rsa_public_key_info_type);
  if (rc != 0) return rc;
  return encode_into_key(key, value, [&](TkItem *out) {
    // Holds the inner encoding only until spki_encode has built the outer one, then wipes and
    // frees it when the lambda returns.
    EncodedBlock bits;
    void *slots[] = {nullptr, &pub->modulus, &pub->publicExponent};
    int code = der_encode_alloc(rsa_public_key_template, 0, slots, &bits.item);
    if (code != 0) return code;
    return spki_encode(out, &rsa_encryption_identifier, &kNullParameters, &bits.item);
  });
}

int rsa_pkcs8_info_set(TkKey *key, const void *info) {
  const auto *in = static_cast<const TkItem *>(info);
  if (!usable(in)) return TK_E_BAD_INFO;
  TkItem identifier, parameters, privateKey;
  int rc = pkcs8_decode(&identifier, &parameters, &privateKey, in);
  if (rc != 0) return rc;
  if (!tk_item_equal(&identifier, &rsa_encryption_identifier)) return TK_E_INFO_UNSUPPORTED;

  uint16_t version = 0;
  // Filled in the order n, e, d, p, q, the two exponents, coefficient. Both the RsaPrivateKeyInfo
  // initialiser and rsa_other_primes_decode rely on these positions.
  TkItem numbers[8] = {};
  // Must start out null, because the field is optional and rsa_other_prime_count reads a null item
  // as two primes.
  TkItem others{nullptr, 0};
  void *slots[] = {nullptr,     &version,    &numbers[0], &numbers[1], &numbers[2], &numbers[3],
                   &numbers[4], &numbers[5], &numbers[6], &numbers[7], &others};
  rc = asn1_decode(rsa_private_key_template, 0, privateKey.data,
                   static_cast<uint32_t>(privateKey.length), nullptr, slots);
  if (rc != 0) return asn1_error_to_api(rc);
  int32_t count = 0;
  const uint8_t *data = nullptr;
  uint32_t length = 0;
  rc = rsa_other_prime_count(&others, &count, &data, &length);
  if (rc != 0) return rc;
  if (version != kTwoPrimeVersion && version != kMultiPrimeVersion) return TK_E_BAD_DATA;
  // The prime count, not the version, selects the path. Two primes go through the two-prime
  // handler, which itself stores the multi-prime form, so both paths leave the same kind of record
  // in the key.
  if (count == 2) {
    RsaPrivateKeyInfo two{numbers[0], numbers[1], numbers[2], numbers[3],
                          numbers[4], numbers[5], numbers[6], numbers[7]};
    return rsa_private_key_info_set(key, &two);
  }
  return rsa_other_primes_decode(key, numbers, count, data, length);
}

// Asks for the multi-prime record because every private key is stored in that form; a key without
// private numbers fails at this request.
int rsa_pkcs8_info_derive(void **value, TkKey *key) {
  RsaMultiPrimeKeyInfo *rec = nullptr;
  int rc = tk_key_get_info(key, &rec, &rsa_multiprime_key_info_type);
  if (rc != 0) return rc;
  // RSAPrivateKey needs two primes at least.
  if (rec->count < 2) return TK_E_KEY_INFO_FORM;
  return encode_into_key(key, value, [&](TkItem *out) {
    // Declared outside the slots array's use so that it outlives the encoding of the
    // RSAPrivateKey, which reads it through the last slot.
    EncodedBlock others;
    int code = rsa_other_primes_encode(rec, &others.item);
    if (code != 0) return code;
    // The block exists exactly when the key has more than two primes, so 2 primes give version 0
    // and 3 give version 1.
    uint16_t version = others.item.data != nullptr ? kMultiPrimeVersion : kTwoPrimeVersion;
    void *slots[] = {nullptr,
                     &version,
                     &rec->modulus,
                     &rec->publicExponent,
                     &rec->privateExponent,
                     &rec->primes[0],
                     &rec->primes[1],
                     &rec->exponents[0],
                     &rec->exponents[1],
                     &rec->coefficients[0],
                     &others.item};
    // Contains all the private numbers in clear form, so it is held in a block that is wiped on
    // success and failure alike once the outer encoding has been attempted.
    EncodedBlock inner;
    code = der_encode_alloc(rsa_private_key_template, 0, slots, &inner.item);
    if (code != 0) return code;
    return pkcs8_encode(out, &rsa_encryption_identifier, &kNullParameters, &inner.item);
  });
}

}  // extern "C"
