// Arbitrary parameters and seed bytes through the RSA key-generation method.
//
// Input: bytes 0-1 the modulus length (256 + value mod 1024, or any value
// when byte 2 is odd), byte 2 bits 1-3 the prime count (0..7), byte 3 the
// exponent length L (mod 9), the next L bytes the exponent, the rest the
// seed (repeated to the length the query asks for).  Every answer must be a
// known code; a key must be consistent: n the product of the primes with
// exactly the requested bits, primes descending, d e = 1 mod prod(p - 1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bignum/mpint.h"
#include "toolkit/rsa_keygen.h"

namespace {

struct Num {
  MpInt v;
  Num() { mp_init(&v); }
  ~Num() { mp_free(&v); }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void FromItem(const TkItem &item, MpInt *x) {
  Check(item.length > 0 && item.data[0] != 0);
  Check(mp_from_bytes(item.data, static_cast<uint32_t>(item.length), x) == 0);
}

void CheckKey(const RsaMultiPrimeKeyInfo &k, int32_t bits, int32_t count) {
  Check(k.count == count);
  Num n, e, d, product, lambda, t, pm1, r;
  FromItem(k.modulus, &n.v);
  FromItem(k.publicExponent, &e.v);
  FromItem(k.privateExponent, &d.v);
  Check(mp_bit_length(&n.v) == bits);
  Check(mp_set_word(1, &product.v) == 0 && mp_set_word(1, &lambda.v) == 0);
  Num prev;
  for (int32_t i = 0; i < count; ++i) {
    Num p;
    FromItem(k.primes[i], &p.v);
    if (i > 0) Check(mp_cmp(&prev.v, &p.v) > 0);
    Check(mp_copy(&p.v, &prev.v) == 0);
    Check(mp_mul(&product.v, &p.v, &t.v) == 0 && mp_copy(&t.v, &product.v) == 0);
    Check(mp_copy(&p.v, &pm1.v) == 0 && mp_sub_word(1, &pm1.v) == 0);
    Check(mp_mul(&lambda.v, &pm1.v, &t.v) == 0 && mp_copy(&t.v, &lambda.v) == 0);
  }
  Check(mp_cmp(&product.v, &n.v) == 0);
  Check(mp_mul(&d.v, &e.v, &t.v) == 0 && mp_mod(&t.v, &lambda.v, &r.v) == 0);
  Num one;
  Check(mp_set_word(1, &one.v) == 0 && mp_cmp(&r.v, &one.v) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint32_t raw = (static_cast<uint32_t>(data[0]) << 8) | data[1];
  const bool anyLength = (data[2] & 1) != 0;
  const int32_t bits = anyLength ? static_cast<int32_t>(raw) - 1000
                                 : 256 + static_cast<int32_t>(raw % 1024);
  const int32_t count = (data[2] >> 1) & 7;
  const size_t eLen = data[3] % 9;
  if (size < 4 + eLen) return 0;
  std::vector<uint8_t> e(data + 4, data + 4 + eLen);
  const uint8_t *seedBytes = data + 4 + eLen;
  const size_t seedAvail = size - 4 - eLen;

  RsaKeyGenParams params = {bits, count, {e.data(), static_cast<int32_t>(e.size())}};
  uint32_t ctxSize = 0, aux = 0, seedLength = 0;
  const void *out = nullptr;
  const TkKeyInfoType *pub = nullptr;
  int rc = rsa_keygen_query(&ctxSize, &aux, &seedLength, &out, &pub, &params, nullptr, nullptr);
  if (rc != 0) {
    Check(rc == ALG_E_BAD_MODULUS || rc == ALG_E_PRIME_COUNT);
    return 0;
  }
  // Keep the searches short: three- and four-prime keys only at their
  // smallest lengths.
  if (count > 2 && bits > (count == 3 ? 1030 : 2052)) return 0;
  std::vector<uint8_t> mem(ctxSize, 0);
  auto *ctx = reinterpret_cast<RsaKeyGenContext *>(mem.data());
  rc = rsa_keygen_init(ctx, &params);
  if (rc == 0) {
    std::vector<uint8_t> seed(seedLength, 0);
    for (size_t i = 0; i < seed.size() && seedAvail != 0; ++i) seed[i] = seedBytes[i % seedAvail];
    void *key = nullptr;
    rc = rsa_keygen_generate(ctx, &key, seed.data(), nullptr);
    if (rc == 0) {
      CheckKey(*static_cast<RsaMultiPrimeKeyInfo *>(key), bits, count);
    } else {
      Check(rc == ALG_E_KEYGEN_FAILED);
    }
  } else {
    Check(rc == ALG_E_EXPONENT_SIZE || rc == ALG_E_EVEN_EXPONENT || rc == ALG_E_BAD_DATA);
  }
  rsa_keygen_destroy(ctx);
  return 0;
}
