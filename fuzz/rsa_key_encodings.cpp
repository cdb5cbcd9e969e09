// Arbitrary bytes set as a SubjectPublicKeyInfo and as a PKCS #8 key, each on
// a fresh key object.  Whatever is accepted is written back out; that output
// must read again into the same numbers and write itself back unchanged.
// Every block is tracked: after the keys are destroyed none may be live and
// none may have been released before it was wiped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bignum/tkmem_internal.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const TkItem &item) {
  return item.length > 0 ? Bytes(item.data, item.data + item.length) : Bytes();
}

bool SameItem(const TkItem &a, const TkItem &b) { return Of(a) == Of(b); }

// The numbers a key holds, in a form that can be compared.
std::vector<Bytes> Numbers(TkKey *key, bool isPrivate) {
  std::vector<Bytes> out;
  if (!isPrivate) {
    RsaPublicKeyInfo *pub = nullptr;
    if (tk_key_get_info(key, &pub, &rsa_public_key_info_type) != 0) abort();
    return {Of(pub->modulus), Of(pub->publicExponent)};
  }
  RsaMultiPrimeKeyInfo *rec = nullptr;
  if (tk_key_get_info(key, &rec, &rsa_multiprime_key_info_type) != 0) abort();
  out = {Of(rec->modulus), Of(rec->publicExponent), Of(rec->privateExponent)};
  out.push_back(Bytes(1, static_cast<uint8_t>(rec->count)));
  for (int32_t i = 0; i < rec->count; ++i) {
    out.push_back(Of(rec->primes[i]));
    out.push_back(Of(rec->exponents[i]));
    if (i > 0) out.push_back(Of(rec->coefficients[i - 1]));
  }
  return out;
}

void Through(const uint8_t *data, size_t size, TkInfoGetter getter, const TkKeyInfoType *type,
             bool isPrivate) {
  TkKey *key = nullptr;
  if (tk_key_create(&key) != 0) abort();
  TkItem in{const_cast<uint8_t *>(data), static_cast<int32_t>(size)};
  if (tk_key_set_info(key, getter, &in) == 0) {
    if (key->infoList.count == 0) abort();
    TkItem *out = nullptr;
    if (tk_key_get_info(key, &out, type) != 0) abort();
    const Bytes first = Of(*out);
    const std::vector<Bytes> numbers = Numbers(key, isPrivate);

    TkKey *again = nullptr;
    if (tk_key_create(&again) != 0) abort();
    TkItem second{const_cast<uint8_t *>(first.data()), static_cast<int32_t>(first.size())};
    if (tk_key_set_info(again, getter, &second) != 0) abort();
    if (Numbers(again, isPrivate) != numbers) abort();
    TkItem *out2 = nullptr;
    if (tk_key_get_info(again, &out2, type) != 0 || !SameItem(*out2, *out)) abort();
    tk_key_destroy(&again);
  } else if (key->infoList.count != 0) {
    abort();  // a refusal stores nothing
  }
  tk_key_destroy(&key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  tkmem_test_track(1);
  Through(data, size, tk_info_rsa_spki, &rsa_spki_key_info_type, false);
  Through(data, size, tk_info_rsa_pkcs8, &rsa_pkcs8_key_info_type, true);
  const long live = tkmem_test_live_blocks(), unwiped = tkmem_test_unwiped_frees();
  tkmem_test_track(0);
  if (live != 0 || unwiped != 0) abort();
  return 0;
}
