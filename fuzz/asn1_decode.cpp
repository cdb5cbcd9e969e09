// Fuzzes the BER decoder over the toolkit's templates: the AlgorithmIdentifier
// of the identifier info types (directly and through tk_alg_set_info), a
// DigestInfo, and a record with every kind of entry (explicit and implicit
// tags, optional members, SET, SET OF, SEQUENCE OF, constructed strings,
// BIT STRING and INTEGER handlers).  Decoded identifiers are re-encoded and
// decoded again, and must come back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bignum/tkmem.h"
#include "toolkit/asn1.h"
#include "toolkit/info_generic.h"
#include "toolkit/sha1.h"

namespace {

// Accepts an element without looking at it. The entries that use it name slot 7, which is null in
// the caller's slot array, so value must not be dereferenced here.
int Ignore(Asn1DecodeRecord *, void *) { return 0; }

// Reads every byte a handler is given, so out-of-bounds pointers show.
int Touch(Asn1DecodeRecord *rec, void *value) {
  // The sum may wrap, which does no harm because only the reads matter. Adding it to the caller's
  // counter gives the loops a visible result, so they cannot be dropped as dead code. The slot
  // must therefore point to an unsigned.
  unsigned sum = 0;
  for (uint32_t i = 0; i < rec->contentLength; ++i) sum += rec->content[i];
  for (uint32_t i = 0; i < rec->elementLength; ++i) sum += rec->element[i];
  *static_cast<unsigned *>(value) += sum;
  return 0;
}

// The fourth field indexes the caller's slot array: 1 algorithm, 2 parameters, 3 digest. Each 0x30
// entry needs its own ASN1_T_END, while the parameters entry has none.
const Asn1TemplateEntry kDigestInfo[] = {
    {0x30, nullptr, nullptr, 0, "DigestInfo"},
    {0x30, nullptr, nullptr, 0, "digestAlgorithm"},
    {0x06, asn1_item_copy, nullptr, 1, "algorithm"},
    {ASN1_T_ANY_CONSTRUCTED | ASN1_T_OPTIONAL, nullptr, nullptr, 2, "parameters"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {0x04, asn1_item_copy, nullptr, 3, "digest"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

// Entries share slots, so their handlers must agree on the target type: version, n and x all write
// slot 1, and the Touch entries all add to slot 3. Slots run from 0 to 10. The explicit tags name
// and hi wrap just the one entry after them and take no ASN1_T_END, whereas the implicit inner
// holds a list that needs one.
const Asn1TemplateEntry kRecord[] = {
    {0x30, nullptr, nullptr, 0, "record"},
    {0x02 | ASN1_T_OPTIONAL, asn1_uint_decode, nullptr, 1, "version"},
    {0x06, asn1_item_copy, nullptr, 2, "id"},
    {0xA0, nullptr, nullptr, 0, "name"},
    {0x04, Touch, nullptr, 3, "value"},
    {0x81 | ASN1_T_OPTIONAL, asn1_item_copy, nullptr, 4, "flags"},
    {0x31, nullptr, nullptr, 0, "attrs"},
    {0x81, asn1_uint16_decode, nullptr, 5, "b"},
    {0x82 | ASN1_T_OPTIONAL, asn1_uint_decode, nullptr, 6, "a"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {0x31 | ASN1_T_REPEATED, Ignore, nullptr, 7, "values"},
    {0x04, Touch, nullptr, 3, "value"},
    {0x30 | ASN1_T_REPEATED, Ignore, nullptr, 7, "items"},
    {0x30, nullptr, nullptr, 0, "item"},
    {0x02, asn1_uint_decode, nullptr, 1, "n"},
    {0xBF | ASN1_T_OPTIONAL, nullptr, nullptr, 0, "hi"},
    {0x02, asn1_uint_decode, nullptr, 6, "m"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {0x24 | ASN1_T_REPEATED | ASN1_T_INDEFINITE | ASN1_T_OPTIONAL, Ignore, nullptr, 7, "os"},
    {0x04, Touch, nullptr, 3, "piece"},
    {0xA3 | ASN1_T_IMPLICIT, nullptr, nullptr, 0, "inner"},
    {0x02, asn1_uint_decode, nullptr, 1, "x"},
    {0x03, asn1_bit_string_decode, nullptr, 8, "y"},
    {ASN1_T_ANY_CONSTRUCTED | ASN1_T_OPTIONAL, nullptr, nullptr, 9, "any"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {0x30 | ASN1_T_OPTIONAL, nullptr, nullptr, 10, "skipped"},
    {0x02, nullptr, nullptr, 7, "unwanted"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

const uint8_t kSha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
uint8_t kNull[] = {0x05, 0x00};
const TkItem kNullParams = {kNull, 2};
// The literal 5 is the size of kSha1Oid and has to change with it.
const TkAlgIdType kSha1AlgId = {&tk_alg_id_methods, {0, 0}, kSha1Oid, 5,
                                &tk_fixed_params_handlers, &tk_sha1_info_type, &kNullParams};
// Hands out the address of a static descriptor, so the pointer stays valid after the call.
int Sha1AlgIdGetter(const void **d) {
  *d = &kSha1AlgId;
  return 0;
}

void AlgIdRoundTrip(const uint8_t *data, uint32_t size) {
  TkItem oid{}, params{};
  void *slots[] = {nullptr, &oid, &params};
  uint32_t consumed = 0;
  // Refused input is an ordinary outcome; the properties below are checked only once a decode
  // succeeds.
  if (asn1_decode(asn1_alg_id_template, 0, data, size, &consumed, slots) != 0) return;
  if (consumed > size) abort();
  TkItem out{};
  if (der_encode_alloc(asn1_alg_id_template, 0, slots, &out) != 0) return;
  TkItem oid2{}, params2{};
  void *slots2[] = {nullptr, &oid2, &params2};
  // The encoder's own output must decode, be consumed to its last byte and give equal items. The
  // length test before the second memcmp keeps absent parameters, whose pointer may be null, out
  // of it.
  if (asn1_decode(asn1_alg_id_template, 0, out.data, static_cast<uint32_t>(out.length), &consumed,
                  slots2) != 0 ||
      consumed != static_cast<uint32_t>(out.length) || oid2.length != oid.length ||
      std::memcmp(oid2.data, oid.data, static_cast<size_t>(oid.length)) != 0 ||
      params2.length != params.length ||
      (params.length && std::memcmp(params2.data, params.data, static_cast<size_t>(params.length))))
    abort();
  tkmem_free(out.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The cap of 1048576 bytes also keeps the casts to uint32_t and int32_t lossless.
  if (size > (1u << 20)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);

  uint32_t total, tag, extra;
  TkItem content;
  // total is uninitialised until a call succeeds, so the result must be tested before it.
  if (asn1_read_header(&total, &tag, &extra, &content, data, n) == 0 && total > n) abort();
  if (asn1_skip_indefinite(&total, data, n) == 0 && total > n) abort();
  asn1_decode_expect_tag(0x04, data, n, &content);

  AlgIdRoundTrip(data, n);

  {
    TkItem oid{}, params{}, digest{};
    void *slots[] = {nullptr, &oid, &params, &digest};
    asn1_decode(kDigestInfo, 0, data, n, nullptr, slots);
  }
  {
    TkItem whole{}, version{}, id{}, flags{}, a{}, any{}, skipped{};
    unsigned touched = 0;
    uint16_t b = 0;
    Asn1BitString bits{};
    void *slots[] = {&whole, &version, &id, &touched, &flags, &b, &a, nullptr, &bits, &any,
                     &skipped};
    char *path = nullptr;
    uint32_t consumed = 0;
    // consumed is checked only on success, but path is released on either outcome; it stays null
    // if nothing was stored.
    if (asn1_decode_template(kRecord, 0, data, n, nullptr, &consumed, slots, &path) == 0 &&
        consumed > n)
      abort();
    tkmem_free(path);
  }
  {
    TkAlgorithm *alg = nullptr;
    if (tk_alg_create(&alg) == 0) {
      TkItem item{const_cast<uint8_t *>(data), static_cast<int32_t>(n)};
      if (tk_alg_set_info(alg, Sha1AlgIdGetter, &item) == 0) {
        void *v = nullptr;
        tk_alg_get_info(alg, &v, reinterpret_cast<const TkAlgInfoType *>(&kSha1AlgId));
      }
      tk_alg_destroy(&alg);
    }
  }
  return 0;
}
