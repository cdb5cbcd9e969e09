// RSA-2048 key generation (e = 65537), side by side in one run:
//
//   BM_TkKeygen        tk_generate_key_pair with tk_default_methods, the
//                      random object seeded once from the system
//   BM_OpensslKeygen   EVP_RSA_gen(2048)
//   BM_NettleKeygen    rsa_generate_keypair (when nettle is present)
//
// Each benchmark makes --keys (default 50) keys and reports the mean,
// median, min and max time per key in ms as counters; ours also reports the
// share of the prime search's sieve and of its Fermat tests in the total
// time.  Summary lines at the end: ratios ours/peer of THROUGHPUT (keys per
// second from the mean time; above 1 = ours faster), for the rows that ran.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "toolkit/random.h"
#include "toolkit/rsa_keygen_internal.h"
#include "toolkit/tk.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/rsa.h>
#endif
#ifdef TKCRYPT_HAVE_NETTLE
#include <nettle/knuth-lfib.h>
#include <nettle/rsa.h>
#endif

namespace {

// Keys made per library. main sets it from --keys before the benchmarks run, and Run and the
// per-key counters read it afterwards.
int g_keys = 50;
constexpr int kBits = 2048;
// Mean time per key by library name. Run writes a row only after all its keys succeeded, and main
// looks the rows up as "tk", "openssl" and "nettle", so the names must match in both places.
std::map<std::string, double> g_meanMs;

using Clock = std::chrono::steady_clock;

struct Summary {
  double mean, median, min, max;
};

// Takes the vector by value, so the sort leaves the caller's copy in measuring order. It must not
// be empty: front, back and the median all read elements.
Summary Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  const size_t n = ms.size();
  // An even count averages the two middle values: for 50 keys that is ms[24] and ms[25]; for 51 it
  // is ms[25] alone.
  const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  return {sum / static_cast<double>(n), median, ms.front(), ms.back()};
}

// Times makeKey once per key, so whatever the callable does besides generation, such as creating
// and freeing the key objects, counts too. The callable returns false on failure.
template <class Fn>
void Run(benchmark::State &state, const std::string &name, Fn makeKey) {
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < g_keys; ++i) {
      const auto t0 = Clock::now();
      // One failed key ends the benchmark before g_meanMs gets a row, so the summary leaves this
      // library out instead of using a partial mean.
      if (!makeKey()) {
        state.SkipWithError("key generation failed");
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  const Summary s = Summarise(ms);
  state.counters["mean_ms"] = s.mean;
  state.counters["median_ms"] = s.median;
  state.counters["min_ms"] = s.min;
  state.counters["max_ms"] = s.max;
  state.counters["keys"] = static_cast<double>(ms.size());
  g_meanMs[name] = s.mean;
}

void BM_TkKeygen(benchmark::State &state) {
  TkAlgorithm *random = nullptr, *gen = nullptr;
  tk_alg_create(&random);
  tk_alg_create(&gen);
  // The public exponent as big-endian bytes: 1 * 65536 + 0 * 256 + 1 = 65537, the value the Nettle
  // benchmark sets too.
  const uint8_t e[] = {1, 0, 1};
  RsaKeyGenParams params = {kBits, 2, {const_cast<uint8_t *>(e), 3}};
  // The chain stops at the first nonzero result, so each step runs only once the ones before it
  // have succeeded: the random object gets its algorithm, is initialised and then seeded before
  // the generator is set up.
  bool ok = tk_alg_set_info(random, tk_info_sha1_random, nullptr) == 0 &&
            tk_random_init(random, tk_default_methods, nullptr) == 0 &&
            tk_random_seed_from_system(random, nullptr) == 0 &&
            tk_alg_set_info(gen, tk_info_rsa_keygen, &params) == 0 &&
            tk_generate_init(gen, tk_default_methods, nullptr) == 0;
  if (!ok) {
    state.SkipWithError("setup failed");
  } else {
    // The two calls with 1 and 0 bracket the measured run, and the counters below read what the
    // second call leaves in stats.
    RsaPrimeSearchStats stats{};
    rsa_prime_search_test_stats(1, &stats);
    const auto t0 = Clock::now();
    // The generator and the random object are shared by all keys; only the two key objects are new
    // each time, and they are destroyed whether or not generation succeeded.
    Run(state, "tk", [&] {
      TkKey *pub = nullptr, *priv = nullptr;
      tk_key_create(&pub);
      tk_key_create(&priv);
      const int rc = tk_generate_key_pair(gen, pub, priv, random, nullptr);
      tk_key_destroy(&pub);
      tk_key_destroy(&priv);
      return rc == 0;
    });
    const double totalNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    rsa_prime_search_test_stats(0, &stats);
    // Shares are fractions of the wall time around the whole of Run: 30 ms of sieving in a 100 ms
    // run gives 0.3.
    state.counters["sieve_share"] = static_cast<double>(stats.sieveNs) / totalNs;
    state.counters["fermat_share"] = static_cast<double>(stats.fermatNs) / totalNs;
    // Dividing by g_keys is right only while Run passes through its outer loop once, which the
    // fixed Iterations(1) ensures.
    state.counters["searches_per_key"] =
        static_cast<double>(stats.searches) / static_cast<double>(g_keys);
    state.counters["fermat_tests_per_key"] =
        static_cast<double>(stats.fermatTests) / static_cast<double>(g_keys);
  }
  tk_alg_destroy(&gen);
  tk_alg_destroy(&random);
}
BENCHMARK(BM_TkKeygen)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef TKCRYPT_HAVE_OPENSSL
void BM_OpensslKeygen(benchmark::State &state) {
  Run(state, "openssl", [] {
    // EVP_RSA_gen uses 65537 as its default public exponent, so all the libraries do the same job.
    EVP_PKEY *k = EVP_RSA_gen(kBits);
    if (k == nullptr) return false;
    EVP_PKEY_free(k);
    return true;
  });
}
BENCHMARK(BM_OpensslKeygen)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

#ifdef TKCRYPT_HAVE_NETTLE
// Adapts the generator to Nettle's random callback type; ctx must point to an initialised
// knuth_lfib_ctx.
void NettleRandom(void *ctx, size_t n, uint8_t *out) {
  knuth_lfib_random(static_cast<knuth_lfib_ctx *>(ctx), n, out);
}

void BM_NettleKeygen(benchmark::State &state) {
  knuth_lfib_ctx lfib;
  // A fixed seed repeats the same random stream in every run, so Nettle searches the same
  // candidates each time.
  knuth_lfib_init(&lfib, 20261226);
  Run(state, "nettle", [&] {
    rsa_public_key pub;
    rsa_private_key key;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&key);
    // The final 0 passed to rsa_generate_keypair tells Nettle to take e from pub, so it has to be
    // set before the call.
    mpz_set_ui(pub.e, 65537);
    const int ok = rsa_generate_keypair(&pub, &key, &lfib, NettleRandom, nullptr, nullptr,
                                        kBits, 0);
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&key);
    return ok != 0;
  });
}
BENCHMARK(BM_NettleKeygen)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char **argv) {
  // --keys=N: keys per library (at least 1).
  std::vector<char *> args;
  // Index 0 stays in args, since the benchmark library expects the program name first.
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--keys=", 7) == 0) {
      // atoi gives 0 for text that is not a number, and the max turns that and negative values
      // into 1, which keeps Summarise from seeing an empty vector.
      g_keys = std::max(1, std::atoi(argv[i] + 7));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nRSA-%d key generation, ratios ours/peer of THROUGHPUT (above 1 = ours faster):\n",
              kBits);
  const auto tk = g_meanMs.find("tk");
  for (const char *peer : {"openssl", "nettle"}) {
    const auto p = g_meanMs.find(peer);
    if (tk == g_meanMs.end() || p == g_meanMs.end()) continue;
    // Throughput is the inverse of time, so the ratio is peer time over our time: 120 ms against
    // 60 ms prints 2.00.
    std::printf("  %-8s %.2f (mean %.1f ms ours, %.1f ms %s)\n", peer, p->second / tk->second,
                tk->second, p->second, peer);
  }
  return 0;
}
