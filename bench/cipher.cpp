// Cipher throughput on 16 KiB buffers, side by side with OpenSSL's EVP in
// the same run: triple-DES-CBC and DES-CBC encryption and decryption, and
// RC4 on both keystream routines (the processor class is forced before the
// init).  Ours runs through the cipher family's entry points on a prepared
// object (one update per iteration); OpenSSL through EVP_CipherUpdate.
//
// The summary prints ours/OpenSSL THROUGHPUT (above 1: ours is faster) for
// every pair that ran; a filtered run prints only what it ran.
//
// Run: bench_cipher [--benchmark_filter=...] [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bignum/cpu_internal.h"
#include "rate_collector.h"
#include "toolkit/des.h"
#include "toolkit/info_generic.h"
#include "toolkit/rc4.h"
#include "toolkit/tk.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

constexpr size_t kSize = 16384;
const uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                          0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const uint8_t kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};

// The buffer is built on the first call and shared from then on, so our routine and OpenSSL read
// identical bytes. Callers must not write to it or resize it.
std::vector<uint8_t> &input() {
  static std::vector<uint8_t> b = [] {
    std::vector<uint8_t> v(kSize);
    // Gives a fixed pattern that repeats every 256 bytes: i = 0 gives 7, i = 1 gives 138, and i =
    // 2 gives 269, stored as 13.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
  }();
  return b;
}

enum class Algo { kDes, kDes3, kRc4 };

// rc4Class: the processor class forced before the init (0: leave it).
void ours(benchmark::State &state, Algo algo, bool decrypt, int rc4Class) {
  TkAlgorithm *alg = nullptr;
  TkKey *key = nullptr;
  tk_alg_create(&alg);
  tk_key_create(&key);
  int rc = 0;
  if (algo == Algo::kRc4) {
    rc |= tk_alg_set_info(alg, tk_info_rc4, nullptr);
  } else {
    rc |= tk_alg_set_info(alg, algo == Algo::kDes ? tk_info_des_cbc : tk_info_des3_cbc, kIv);
  }
  // The three algorithms take prefixes of the one key: 8 bytes for DES, 16 for RC4 and all 24 for
  // triple DES. The RC4 length has to stay 16, because openssl() sets no key length and so uses
  // EVP's 16-byte default.
  TkItem item{const_cast<uint8_t *>(kKey), algo == Algo::kDes ? 8 : algo == Algo::kDes3 ? 24 : 16};
  rc |= tk_key_set_info(key, tk_info_byte_item, &item);
  // Only the class is replaced; the feature flags passed along are those cpu_identify reports for
  // the real processor.
  if (rc4Class != 0) {
    uint32_t flags = 0;
    cpu_identify(&flags);
    cpu_test_force(rc4Class, flags);
  }
  rc |= decrypt ? tk_decrypt_init(alg, key, des_cbc_methods, nullptr)
                : tk_encrypt_init(alg, key, des_cbc_methods, nullptr);
  // The forced class spans the init call alone. Undoing it here keeps it out of the timed loop,
  // the later benchmarks and the cpu_class() value that main prints.
  if (rc4Class != 0) cpu_test_reset();
  std::vector<uint8_t> out(kSize);
  // After SkipWithError the loop below runs zero iterations, so a failed set-up still reaches the
  // two destroy calls.
  if (rc != 0) state.SkipWithError("set-up failed");
  // The object is not initialised again between iterations: each update carries on from the state
  // the last one left, so key set-up stays out of the measured time.
  for (auto _ : state) {
    uint32_t len = 0;
    tk_cipher_update(alg, out.data(), &len, kSize, input().data(), kSize, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  // This call produces the bytes_per_second counter that RateCollector looks for. Without it the
  // run would be missing from the summary.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  tk_alg_destroy(&alg);
  tk_key_destroy(&key);
}

#ifdef TKCRYPT_HAVE_OPENSSL
void openssl(benchmark::State &state, Algo algo, bool decrypt) {
  // RC4 and single DES live in OpenSSL's legacy provider. Loading a provider explicitly turns off
  // the automatic fallback to the default one, which holds triple DES, so both are loaded. Being
  // static, they load once for all benchmarks.
  static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)deflt;
  EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr,
                                   algo == Algo::kDes    ? "DES-CBC"
                                   : algo == Algo::kDes3 ? "DES-EDE3-CBC"
                                                         : "RC4",
                                   nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (c == nullptr || ctx == nullptr ||
      !EVP_CipherInit_ex(ctx, c, nullptr, kKey, algo == Algo::kRc4 ? nullptr : kIv,
                         decrypt ? 0 : 1)) {
    state.SkipWithError("OpenSSL cipher unavailable");
  } else {
    // With padding on, decryption would hold back the last block of an update. With it off, 16384
    // bytes in (a multiple of the 8-byte block) give 16384 bytes out in both directions.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> out(kSize + 32);
    for (auto _ : state) {
      int len = 0;
      EVP_CipherUpdate(ctx, out.data(), &len, input().data(), static_cast<int>(kSize));
      benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  }
  // Both free functions accept null, so the failure branch shares this clean-up with the normal
  // one.
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}
#endif

// Both names must match the registered names character for character. A name that differs is not
// found in the rates, and its row silently disappears.
struct Pair {
  const char *ours;
  const char *peer;
};

}  // namespace

int main(int argc, char **argv) {
  struct Case {
    const char *name;
    Algo algo;
    bool decrypt;
    int rc4Class;
  };
  const Case cases[] = {
      {"DES-EDE3-CBC/encrypt/ours", Algo::kDes3, false, 0},
      {"DES-EDE3-CBC/decrypt/ours", Algo::kDes3, true, 0},
      {"DES-CBC/encrypt/ours", Algo::kDes, false, 0},
      {"DES-CBC/decrypt/ours", Algo::kDes, true, 0},
      {"RC4/selected/ours", Algo::kRc4, false, 0},
      {"RC4/bytes/ours", Algo::kRc4, false, CPU_CLASS_FAMILY6},
      {"RC4/words/ours", Algo::kRc4, false, CPU_CLASS_AMD_FAMILY15},
  };
  // The arguments after the function are stored and handed to ours() after the state, so their
  // order must follow its parameters.
  for (const Case &c : cases)
    benchmark::RegisterBenchmark(c.name, ours, c.algo, c.decrypt, c.rc4Class);
#ifdef TKCRYPT_HAVE_OPENSSL
  benchmark::RegisterBenchmark("DES-EDE3-CBC/encrypt/OpenSSL", openssl, Algo::kDes3, false);
  benchmark::RegisterBenchmark("DES-EDE3-CBC/decrypt/OpenSSL", openssl, Algo::kDes3, true);
  benchmark::RegisterBenchmark("DES-CBC/encrypt/OpenSSL", openssl, Algo::kDes, false);
  benchmark::RegisterBenchmark("DES-CBC/decrypt/OpenSSL", openssl, Algo::kDes, true);
  benchmark::RegisterBenchmark("RC4/OpenSSL", openssl, Algo::kRc4, false);
#endif
  benchmark::Initialize(&argc, argv);
  benchutil::RateCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The three RC4 rows share one OpenSSL run as their peer, since only our side is measured with
  // several routines.
  const Pair pairs[] = {
      {"DES-EDE3-CBC/encrypt/ours", "DES-EDE3-CBC/encrypt/OpenSSL"},
      {"DES-EDE3-CBC/decrypt/ours", "DES-EDE3-CBC/decrypt/OpenSSL"},
      {"DES-CBC/encrypt/ours", "DES-CBC/encrypt/OpenSSL"},
      {"DES-CBC/decrypt/ours", "DES-CBC/decrypt/OpenSSL"},
      {"RC4/selected/ours", "RC4/OpenSSL"},
      {"RC4/bytes/ours", "RC4/OpenSSL"},
      {"RC4/words/ours", "RC4/OpenSSL"},
  };
  bool header = false;
  for (const Pair &p : pairs) {
    auto a = reporter.rates.find(p.ours), b = reporter.rates.find(p.peer);
    // The test for a positive peer rate also protects the division below, as RateCollector can
    // leave an entry at 0.
    if (a == reporter.rates.end() || b == reporter.rates.end() || b->second <= 0) continue;
    if (!header) {
      std::printf("\nours/OpenSSL throughput (above 1: ours is faster); processor class %d\n",
                  cpu_class());
      header = true;
    }
    // Rates are bytes per second, shown in units of 10^6 bytes: 300e6 against 200e6 prints 300.0,
    // 200.0 and ratio 1.50.
    std::printf("  %-28s %8.1f MB/s  OpenSSL %8.1f MB/s  ratio %.2f\n", p.ours, a->second / 1e6,
                b->second / 1e6, a->second / b->second);
  }
  benchmark::Shutdown();
  return 0;
}
