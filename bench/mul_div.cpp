// mp_mul and mp_divmod beside GMP's mpz_mul and mpz_tdiv_qr, same operands,
// same run.  The summary at the end prints our time over GMP's per size.
// Division divides a 2n-word number by an n-word one.  On a busy machine run
//   bench_mul_div --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// so that both sides see the same conditions; the summary takes the fastest
// repetition of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bignum/kernels.h"
#include "bignum/mpint.h"

#ifdef TKCRYPT_HAVE_GMP
#include <gmp.h>
#endif

namespace {

// A given seed produces the same words each time, which is how the GMP benchmarks get the operands
// of ours without sharing any data. n must be at least 1, because the last word is modified.
std::vector<uint32_t> RandomWords(int n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint32_t> w(static_cast<size_t>(n));
  for (auto &x : w) x = static_cast<uint32_t>(rng());
  // Forces a bit in the top word so that it is nonzero and the number really has n words. The seed
  // varies which bit: seed 1 sets 0x40000000, seed 4 sets 0x08000000, and higher bits may be set
  // at random as well.
  w.back() |= 0x80000000u >> (seed % 7);
  return w;
}

// x must already be initialised. Storage is reserved before the copy and the length is set from
// the vector, least significant word first. The top word is expected to be nonzero, as RandomWords
// guarantees.
void SetWords(MpInt *x, const std::vector<uint32_t> &w) {
  mp_reserve(static_cast<int32_t>(w.size()), x);
  for (size_t i = 0; i < w.size(); ++i) x->words[i] = w[i];
  x->length = static_cast<int32_t>(w.size());
}

void BM_mp_mul(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  MpInt a, b, out;
  mp_init(&a);
  mp_init(&b);
  mp_init(&out);
  SetWords(&a, RandomWords(n, 1));
  SetWords(&b, RandomWords(n, 2));
  for (auto _ : state) {
    // The output record is reused over the iterations. ClobberMemory makes the compiler treat the
    // written words as observed, so the stores cannot be dropped.
    mp_mul(&a, &b, &out);
    benchmark::DoNotOptimize(out.words);
    benchmark::ClobberMemory();
  }
  mp_free(&a);
  mp_free(&b);
  mp_free(&out);
}

void BM_mp_divmod(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  MpInt a, d, q, r;
  mp_init(&a);
  mp_init(&d);
  mp_init(&q);
  mp_init(&r);
  // The dividend has twice the words of the divisor; seeds 3 and 4 are repeated in BM_gmp_tdiv_qr.
  SetWords(&a, RandomWords(2 * n, 3));
  SetWords(&d, RandomWords(n, 4));
  for (auto _ : state) {
    mp_divmod(&a, &d, &q, &r);
    benchmark::DoNotOptimize(r.words);
    benchmark::ClobberMemory();
  }
  mp_free(&a);
  mp_free(&d);
  mp_free(&q);
  mp_free(&r);
}

// The kernels themselves, for the Montgomery layer above them.
void BM_mp_sqr_16(benchmark::State &state) {
  auto a = RandomWords(16, 5);
  // The square of 16 words takes up to 32 words.
  std::vector<uint32_t> out(32);
  for (auto _ : state) {
    mp_sqr_16(out.data(), a.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Sets up valid input for a reduction by a 32-word modulus: an odd modulus, its negated inverse
// modulo 2^32, and a 64-word value within range.
void BM_mont_reduce_32(benchmark::State &state) {
  auto m = RandomWords(32, 6);
  m[0] |= 1;
  uint32_t inv = m[0];
  // Newton's iteration for the inverse of m[0] modulo 2^32. An odd number is its own inverse
  // modulo 8, so the start has 3 correct bits and each round doubles them: 6, 12, 24, 48, which
  // passes 32. For m[0] = 3 the first round gives 3 * (2 - 9) = -21, and 3 * -21 = -63 is 1 modulo
  // 64.
  for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
  auto t = RandomWords(64, 7);
  // A top word below that of the modulus makes t smaller than m * 2^1024, the input range of a
  // Montgomery reduction over 32 words. The subtraction cannot wrap, since RandomWords leaves the
  // top word nonzero.
  t.back() = m.back() - 1;
  std::vector<uint32_t> out(32);
  for (auto _ : state) {
    mont_reduce_32(out.data(), t.data(), m.data(), 32, 0u - inv);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

#ifdef TKCRYPT_HAVE_GMP
// The word order -1 means least significant first, matching SetWords, so both sides see the same
// value.
void Import(mpz_t z, const std::vector<uint32_t> &w) {
  mpz_import(z, w.size(), -1, 4, 0, 0, w.data());
}

void BM_gmp_mul(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  mpz_t a, b, out;
  mpz_inits(a, b, nullptr);
  // The product needs at most 64 * n bits. Reserving that with a spare 64 keeps reallocation out
  // of the timed loop.
  mpz_init2(out, static_cast<mp_bitcnt_t>(64 * n + 64));
  Import(a, RandomWords(n, 1));
  Import(b, RandomWords(n, 2));
  for (auto _ : state) {
    mpz_mul(out, a, b);
    benchmark::ClobberMemory();
  }
  mpz_clears(a, b, out, nullptr);
}

void BM_gmp_tdiv_qr(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  mpz_t a, d, q, r;
  mpz_inits(a, d, nullptr);
  // Dividing 2n words by n words can give n + 1 quotient words, or 32 * n + 32 bits, so this size
  // also suffices without growth.
  mpz_init2(q, static_cast<mp_bitcnt_t>(32 * n + 64));
  mpz_init2(r, static_cast<mp_bitcnt_t>(32 * n + 64));
  Import(a, RandomWords(2 * n, 3));
  Import(d, RandomWords(n, 4));
  for (auto _ : state) {
    mpz_tdiv_qr(q, r, a, d);
    benchmark::ClobberMemory();
  }
  mpz_clears(a, d, q, r, nullptr);
}
#endif

// Console output plus a record of each run's time for the ratio summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // With --benchmark_repetitions the fastest repetition counts (the
    // machine is shared; the minimum is the least disturbed).
    for (const auto &run : runs) {
      // Aggregates such as the mean are left out. run_name carries no aggregate suffix, so all
      // repetitions of a benchmark share one key.
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.str();
      double t = run.GetAdjustedRealTime();
      auto it = times_.find(name);
      if (it == times_.end() || t < it->second) times_[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Only sizes where both sides ran are printed.
  void Summary() const {
    bool header = false;
    // These sizes have to match the Arg values registered below, as the names are rebuilt from
    // them.
    for (int n : {8, 16, 32, 64}) {
      // Returns -1 when either side is absent, which no real ratio can be. With 90 ns for GMP and
      // 120 ns for ours it returns 0.75.
      auto ratio = [&](const char *ours, const char *theirs) {
        auto a = times_.find(std::string(ours) + "/" + std::to_string(n));
        auto b = times_.find(std::string(theirs) + "/" + std::to_string(n));
        return (a == times_.end() || b == times_.end() || a->second <= 0) ? -1.0
                                                                          : b->second / a->second;
      };
      const double mul = ratio("BM_mp_mul", "BM_gmp_mul");
      const double div = ratio("BM_mp_divmod", "BM_gmp_tdiv_qr");
      if (mul < 0 && div < 0) continue;
      if (!header) {
        std::printf("\nratios are ours/GMP throughput (GMP time / our time; above 1 = ours faster)\n");
        header = true;
      }
      std::printf("%3d words:", n);
      if (mul >= 0) std::printf("  mp_mul/mpz_mul %.2f", mul);
      if (div >= 0) std::printf("  mp_divmod/mpz_tdiv_qr %.2f", div);
      std::printf("\n");
    }
  }

 private:
  // Fastest time seen for each run name. Both sides are registered with the same default unit, so
  // their quotient needs no conversion.
  std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_mp_mul)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_mp_divmod)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_mp_sqr_16);
BENCHMARK(BM_mont_reduce_32);
#ifdef TKCRYPT_HAVE_GMP
BENCHMARK(BM_gmp_mul)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_gmp_tdiv_qr)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
#endif

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
