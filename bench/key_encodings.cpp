// RSA key encodings per second: set plus derive of a 2048-bit two-prime key,
// side by side with OpenSSL on the same bytes (openssl command line files of
// tests/vectors/keys).
//
//   BM_OursPkcs8        key object, PKCS #8 set, PKCS #8 derive, destroy
//   BM_OpensslPkcs8     d2i_PKCS8_PRIV_KEY_INFO + EVP_PKCS82PKEY, then
//                       EVP_PKEY2PKCS8 + i2d_PKCS8_PRIV_KEY_INFO, frees
//   BM_OursSpki         key object, SubjectPublicKeyInfo set and derive, destroy
//   BM_OpensslSpki      d2i_PUBKEY, i2d_PUBKEY, free
//
// The summary prints each pair that ran as ours/OpenSSL throughput (above
// 1 = ours faster).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/x509.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Finds the source tree from the compile-time path: /src/bench/key_encodings.cpp leads to
// /src/tests/vectors/keys/. The tree must therefore still be there at run time. A file that cannot
// be opened yields an empty vector, which the run functions turn into a skipped benchmark.
Bytes read_vector(const std::string &name) {
  std::string here = __FILE__;  // .../bench/key_encodings.cpp
  std::ifstream in(here.substr(0, here.rfind("/bench/")) + "/tests/vectors/keys/" + name,
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read once and kept, so file access stays out of the timed loops and both libraries parse the
// same bytes.
const Bytes &pkcs8_bytes() {
  static const Bytes b = read_vector("openssl-2048-2p.pk8.der");
  return b;
}
const Bytes &spki_bytes() {
  static const Bytes b = read_vector("openssl-2048-2p.spki.der");
  return b;
}

// One set and one derive on a fresh key; true when the output equals the input.
bool ours(const Bytes &der, TkInfoGetter getter, const TkKeyInfoType *type) {
  TkKey *key = nullptr;
  if (tk_key_create(&key) != 0) return false;
  TkItem in{const_cast<uint8_t *>(der.data()), static_cast<int32_t>(der.size())};
  TkItem *out = nullptr;
  // The order of the tests matters: the key is read back only after a successful set, and memcmp
  // runs only once the lengths agree, so it stays inside both buffers. out is not released here
  // and is compared before the key is destroyed.
  bool same = tk_key_set_info(key, getter, &in) == 0 && tk_key_get_info(key, &out, type) == 0 &&
              out->length == in.length && std::memcmp(out->data, in.data, der.size()) == 0;
  tk_key_destroy(&key);
  return same;
}

void run_ours(benchmark::State &state, const Bytes &der, TkInfoGetter getter,
              const TkKeyInfoType *type) {
  // One untimed round trip comes first, because the loop below ignores the result. It also
  // requires the file to be in exactly the encoding the library writes. getter and type must name
  // the same format, or set and derive would not match.
  if (der.empty() || !ours(der, getter, type)) {
    state.SkipWithError("the key file does not round-trip");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ours(der, getter, type));
  state.SetItemsProcessed(state.iterations());
}

void BM_OursPkcs8(benchmark::State &state) {
  // The getter selects the format for the set, the type object the one for the derive.
  run_ours(state, pkcs8_bytes(), tk_info_rsa_pkcs8, &rsa_pkcs8_key_info_type);
}
BENCHMARK(BM_OursPkcs8);

void BM_OursSpki(benchmark::State &state) {
  run_ours(state, spki_bytes(), tk_info_rsa_spki, &rsa_spki_key_info_type);
}
BENCHMARK(BM_OursSpki);

#ifdef TKCRYPT_HAVE_OPENSSL

bool openssl_pkcs8(const Bytes &der) {
  // The d2i call advances the pointer it is given, so it gets a copy and der.data() stays usable
  // for the comparison.
  const unsigned char *p = der.data();
  PKCS8_PRIV_KEY_INFO *in = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  // Each step runs only if the one before it gave an object. After a failure len is -1, which
  // matches no size, so memcmp never sees the null enc.
  EVP_PKEY *pkey = in ? EVP_PKCS82PKEY(in) : nullptr;
  PKCS8_PRIV_KEY_INFO *out = pkey ? EVP_PKEY2PKCS8(pkey) : nullptr;
  unsigned char *enc = nullptr;
  // With enc null, the i2d call allocates the output buffer itself, and it has to be freed below.
  const int len = out ? i2d_PKCS8_PRIV_KEY_INFO(out, &enc) : -1;
  const bool same =
      len == static_cast<int>(der.size()) && std::memcmp(enc, der.data(), der.size()) == 0;
  // The buffer holds a private key, so it is wiped before release. The wipe and the frees are part
  // of the measured time, as the key destroy is on our side.
  OPENSSL_clear_free(enc, len > 0 ? static_cast<size_t>(len) : 0);
  PKCS8_PRIV_KEY_INFO_free(out);
  EVP_PKEY_free(pkey);
  PKCS8_PRIV_KEY_INFO_free(in);
  return same;
}

bool openssl_spki(const Bytes &der) {
  const unsigned char *p = der.data();
  EVP_PKEY *pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  unsigned char *enc = nullptr;
  const int len = pkey ? i2d_PUBKEY(pkey, &enc) : -1;
  const bool same =
      len == static_cast<int>(der.size()) && std::memcmp(enc, der.data(), der.size()) == 0;
  // This encoding is public, so a plain free without wiping is enough.
  OPENSSL_free(enc);
  EVP_PKEY_free(pkey);
  return same;
}

// The counterpart of run_ours, with the same checks before timing, so both sides of a pair are
// measured under equal conditions. The empty test also keeps a zero length from passing as a
// match.
void run_openssl(benchmark::State &state, const Bytes &der, bool (*fn)(const Bytes &)) {
  if (der.empty() || !fn(der)) {
    state.SkipWithError("OpenSSL does not round-trip the key file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(fn(der));
  state.SetItemsProcessed(state.iterations());
}

void BM_OpensslPkcs8(benchmark::State &state) { run_openssl(state, pkcs8_bytes(), openssl_pkcs8); }
BENCHMARK(BM_OpensslPkcs8);

void BM_OpensslSpki(benchmark::State &state) { run_openssl(state, spki_bytes(), openssl_spki); }
BENCHMARK(BM_OpensslSpki);

#endif

}  // namespace

int main(int argc, char **argv) {
  tkbench::RateReporter reporter;
  if (!tkbench::RunWithRates(argc, argv, reporter)) return 1;
  // The second and third strings must be the registered function names; these benchmarks take no
  // arguments, so the names have no suffix.
  const struct {
    const char *label, *ours, *peer;
  } pairs[] = {{"PKCS #8 set+derive", "BM_OursPkcs8", "BM_OpensslPkcs8"},
               {"SubjectPublicKeyInfo set+derive", "BM_OursSpki", "BM_OpensslSpki"}};
  bool header = false;
  for (const auto &p : pairs) {
    auto a = reporter.rates.find(p.ours), b = reporter.rates.find(p.peer);
    // Pairs with a side that did not run are left out, and a zero peer rate never becomes a
    // divisor.
    if (a == reporter.rates.end() || b == reporter.rates.end() || b->second <= 0) continue;
    // The heading waits for the first complete pair, so a filtered run without one prints no empty
    // table.
    if (!header)
      std::printf("\nratio ours/OpenSSL throughput (above 1 = ours faster; goal >= 1.0x):\n");
    header = true;
    // Both numbers are round trips per second: 30000 against 20000 prints 1.50x.
    std::printf("  %-34s %.2fx  (%.0f vs %.0f per second)\n", p.label, a->second / b->second,
                a->second, b->second);
  }
  return 0;
}
