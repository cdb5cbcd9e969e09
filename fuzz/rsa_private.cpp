// Arbitrary multi-prime key records and input blocks through the RSA
// private method: the blinded value's derive, the method's init, updates and
// the final.  Every block the method writes must open back to its input
// with the public exponent (checked here independently).
//
// Input: byte 0: prime count (2 + byte % 4, or 1 when byte is 0xFF); then
// length-prefixed items (one length byte, at most 64 bytes each): modulus,
// public exponent, the primes, the exponents, the coefficients; the rest is
// the input stream, fed in two updates split at its first byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bignum/modexp.h"
#include "bignum/mpint.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Reader {
  const uint8_t *p;
  size_t left;
  Bytes item() {
    if (left == 0) return {};
    size_t n = p[0] % 65;
    ++p;
    --left;
    if (n > left) n = left;
    Bytes b(p, p + n);
    p += n;
    left -= n;
    return b;
  }
};

TkItem Item(const Bytes &b) { return {const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())}; }

bool opens_back(const uint8_t *y, const uint8_t *x, uint32_t k, const Bytes &n, const Bytes &e) {
  MpInt my, mx, mn, me, back;
  mp_init(&my), mp_init(&mx), mp_init(&mn), mp_init(&me), mp_init(&back);
  bool ok = mp_from_bytes(y, k, &my) == 0 && mp_from_bytes(x, k, &mx) == 0 &&
            mp_from_bytes(n.data(), static_cast<uint32_t>(n.size()), &mn) == 0 &&
            mp_from_bytes(e.data(), static_cast<uint32_t>(e.size()), &me) == 0 &&
            modexp_power(&my, &me, &mn, &back, nullptr) == 0 && mp_cmp(&back, &mx) == 0;
  mp_free(&my), mp_free(&mx), mp_free(&mn), mp_free(&me), mp_free(&back);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int32_t count = data[0] == 0xFF ? 1 : 2 + data[0] % 4;
  Reader r{data + 1, size - 1};
  Bytes n = r.item(), e = r.item(), d = {1};
  std::vector<Bytes> primes, exps, coefs;
  for (int32_t i = 0; i < count; ++i) primes.push_back(r.item());
  for (int32_t i = 0; i < count; ++i) exps.push_back(r.item());
  for (int32_t i = 0; i + 1 < count; ++i) coefs.push_back(r.item());
  if (coefs.empty()) coefs.emplace_back();
  const Bytes input(r.p, r.p + r.left);

  std::vector<TkItem> pi, ei, ci;
  for (auto &b : primes) pi.push_back(Item(b));
  for (auto &b : exps) ei.push_back(Item(b));
  for (auto &b : coefs) ci.push_back(Item(b));
  RsaMultiPrimeKeyInfo rec{Item(n), Item(e), Item(d), count, pi.data(), ei.data(), ci.data()};
  TkKey *key = nullptr;
  if (tk_key_create(&key) != 0) return 0;
  if (tk_key_set_info(key, tk_info_rsa_multiprime_key, &rec) == 0) {
    RsaBlindedKeyInfo *info = nullptr;
    uint32_t ctxSize = 0;
    if (tk_key_get_info(key, &info, &rsa_blinded_key_info_type) == 0 &&
        rsa_priv_context_size(&ctxSize, info, nullptr, nullptr, nullptr) == 0) {
      TkSecureBuffer buf;
      tk_secbuf_clear(&buf);
      if (tk_secbuf_resize(&buf, ctxSize) == 0) {
        rsa_priv_attach_cleanup(&buf);
        if (rsa_priv_init(buf.data, info, nullptr, 0, nullptr, nullptr, nullptr) == 0) {
          auto *ctx = static_cast<RsaPrivateContext *>(buf.data);
          const uint32_t k = static_cast<uint32_t>(ctx->blockLength);
          const size_t split = input.empty() ? 0 : input[0] % (input.size() + 1);
          Bytes out(input.size() + k);
          uint32_t len = 0;
          const uint8_t *parts[2] = {input.data(), input.data() + split};
          const size_t lens[2] = {split, input.size() - split};
          Bytes fed;
          for (int i = 0; i < 2; ++i) {
            const size_t before = fed.size() / k;
            fed.insert(fed.end(), parts[i], parts[i] + lens[i]);
            if (rsa_priv_update(buf.data, out.data(), &len, static_cast<uint32_t>(out.size()),
                                parts[i], static_cast<uint32_t>(lens[i]), nullptr) != 0)
              break;
            if (len % k != 0) abort();
            for (uint32_t b = 0; b < len / k; ++b)
              if (!opens_back(out.data() + b * k, fed.data() + (before + b) * k, k, n, e)) abort();
          }
          rsa_priv_final(buf.data, out.data(), &len, 0, nullptr);
          if (ctx->buffered != 0) abort();
        }
      }
      tk_secbuf_destroy(&buf);
    }
  }
  tk_key_destroy(&key);
  return 0;
}
