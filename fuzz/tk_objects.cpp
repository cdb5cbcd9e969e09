// The object interface driven by arbitrary call sequences: info sets of every
// getter on keys and algorithm objects, items with arbitrary lengths and null
// pointers, inits, updates and finals, and handles of the wrong kind.  Any
// read past a record or through a bad pointer is a sanitizer report.
//
// Input: a sequence of 3-byte steps {op, a, b}; the bytes after the steps'
// region serve as item and message data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bignum/tkmem.h"
#include "toolkit/info_generic.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/sha1.h"
#include "toolkit/sigcheck.h"
#include "toolkit/tk.h"

namespace {

const TkInfoGetter kGetters[] = {
    tk_info_sha1,         tk_info_sig_alg,        tk_info_saved_state, tk_info_param_pair,
    tk_info_param_record, tk_info_rsa_public_key, tk_info_rsa_private_key,
    tk_info_rsa_multiprime_key, tk_info_byte_item,
};
constexpr size_t kGetterCount = sizeof kGetters / sizeof kGetters[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const size_t steps = data[0] % 24 + 1;
  const size_t stepBytes = 1 + 3 * steps;
  if (size < stepBytes) return 0;
  std::vector<uint8_t> pool(data + stepBytes, data + size);
  pool.resize(pool.size() + 1);  // never empty
  TkAlgorithm *alg = nullptr;
  TkKey *key = nullptr;
  if (tk_alg_create(&alg) != 0 || tk_key_create(&key) != 0) {
    tk_alg_destroy(&alg);
    tk_key_destroy(&key);
    return 0;
  }
  // An item from the pool: null or a pool offset, and a length that may be
  // negative, zero, inside the pool, or past it only when the pointer is null.
  auto item = [&](uint8_t a, uint8_t b) {
    TkItem it{};
    const size_t off = a % pool.size();
    const int32_t room = static_cast<int32_t>(pool.size() - off);
    if (b & 0x80) {
      it.data = nullptr;
      it.length = static_cast<int32_t>(b & 0x3F) - 8;
    } else {
      it.data = pool.data() + off;
      it.length = (b & 0x40) ? -1 : static_cast<int32_t>(b % (room + 1));
    }
    return it;
  };
  for (size_t s = 0; s < steps; ++s) {
    const uint8_t op = data[1 + 3 * s], a = data[2 + 3 * s], b = data[3 + 3 * s];
    const TkInfoGetter getter = kGetters[a % kGetterCount];
    TkItem i1 = item(a, b), i2 = item(b, a);
    TkItem items[8] = {i1, i2, i1, i2, i1, i2, i1, i2};
    RsaPublicKeyInfo pub{i1, i2};
    TkItem primes[2] = {i1, i2}, exps[2] = {i2, i1}, coef[1] = {i1};
    RsaMultiPrimeKeyInfo multi{i1, i2, i1, 2, primes, exps, coef};
    TkParamPair pair{static_cast<uint32_t>(b) * 3, static_cast<uint32_t>(a & 3)};
    TkParamRecord record{a, static_cast<int32_t>(b % 3), pool.data(),
                         static_cast<uint32_t>(b % pool.size()), static_cast<uint32_t>(a % 3)};
    // Each getter gets a record of its own type (in kGetters' order).
    const void *infos[kGetterCount] = {nullptr, nullptr, nullptr, &pair, &record,
                                       &pub,    items,   &multi,  &i1};
    const void *info = infos[a % kGetterCount];
    uint8_t out[600];
    uint32_t outLen = 0;
    switch (op % 10) {
      case 0: tk_key_set_info(key, getter, info); break;
      case 1: tk_alg_set_info(alg, getter, info); break;
      case 2: tk_verify_init(alg, key, sigcheck_builtin_methods, nullptr); break;
      case 3: tk_alg_init_no_key(alg, nullptr, nullptr, sigcheck_builtin_methods); break;
      case 4: tk_verify_update(alg, pool.data(), static_cast<uint32_t>(a % pool.size()), nullptr); break;
      case 5: tk_verify_final(alg, pool.data(), static_cast<uint32_t>(b % pool.size()), nullptr, nullptr); break;
      // Handles of the wrong kind.
      case 6: tk_verify_init(reinterpret_cast<TkAlgorithm *>(key), reinterpret_cast<TkKey *>(alg),
                             sigcheck_builtin_methods, nullptr); break;
      case 7: tk_alg_set_info(reinterpret_cast<TkAlgorithm *>(key), getter, info); break;
      case 8: tk_key_set_info(reinterpret_cast<TkKey *>(alg), getter, info); break;
      default: pkcs1_sig_sign(alg, out, &outLen, sizeof out, nullptr); break;
    }
    if ((op & 0xF0) == 0xF0) {  // start over with fresh objects now and then
      tk_alg_destroy(&alg);
      tk_key_destroy(&key);
      if (tk_alg_create(&alg) != 0 || tk_key_create(&key) != 0) break;
    }
  }
  tk_alg_destroy(&alg);
  tk_key_destroy(&key);
  return 0;
}
