// Modular exponentiation beside GMP's mpz_powm and OpenSSL's
// BN_mod_exp_mont in the same run: full-length odd exponents at 1024, 2048,
// 3072 and 4096 bits, the 2048-bit CRT private operation (two 1024-bit
// halves and the recombination), and the SSE2 limb path against the general
// Montgomery window at 1024 and 2048 bits.  A summary with operations per
// second and ours/peer throughput ratios (above 1 = ours faster) ends the run.
//
// Run: bench_modexp [--benchmark_min_time=0.5] [--benchmark_repetitions=3]
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include <gmp.h>

#include "bignum/cpu_internal.h"
#include "bignum/modexp.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/bn.h>
#endif

namespace {

// Operands shared by every contender of one size.
struct Operands {
  // The same three values are held twice, lower case for GMP and upper case for our routines.
  // OpenSSL's copies are made from the GMP ones by ToBn.
  mpz_t m, b, e;
  MpInt M, B, E;
  explicit Operands(unsigned long bits) {
    gmp_randstate_t st;
    gmp_randinit_mt(st);
    // A fixed seed per size (2024 for 1024 bits) gives the same operands in every run, so results
    // can be compared between runs.
    gmp_randseed_ui(st, 1000 + bits);
    mpz_inits(m, b, e, nullptr);
    mpz_urandomb(m, st, bits);
    // mpz_urandomb may return a shorter number. Setting the top bit makes the modulus exactly the
    // stated length, and setting bit 0 makes it odd, which Montgomery arithmetic requires.
    mpz_setbit(m, bits - 1);
    mpz_setbit(m, 0);
    // Keeps the base below the modulus, so no contender starts with an oversized operand.
    mpz_urandomm(b, st, m);
    mpz_urandomb(e, st, bits);
    mpz_setbit(e, bits - 1);
    mpz_setbit(e, 0);
    gmp_randclear(st);
    ToRec(m, &M);
    ToRec(b, &B);
    ToRec(e, &E);
  }
  static void ToRec(const mpz_t z, MpInt *x) {
    mp_init(x);
    // Rounds up to whole 32-bit words: 1024 bits need 32 words and 1025 need 33. For zero,
    // mpz_sizeinbase returns 1, so one word is still reserved.
    const size_t n = (mpz_sizeinbase(z, 2) + 31) / 32;
    mp_reserve(static_cast<int32_t>(n), x);
    size_t count = 0;
    // Exports 4-byte words in native byte order, least significant word first. The space reserved
    // above must cover them, because mpz_export does not check it.
    mpz_export(x->words, &count, -1, 4, 0, 0, z);
    // mpz_export writes nothing for zero and sets count to 0, so zero is stored as a single zero
    // word of length 1.
    x->length = static_cast<int32_t>(count == 0 ? 1 : count);
    if (count == 0) x->words[0] = 0;
  }
};

// Operands are created once per size and stay alive until the process ends, so the returned
// reference remains valid. Benchmarks call this before their timed loop, which keeps the
// generation out of the measurement.
Operands &Ops(unsigned long bits) {
  static std::map<unsigned long, Operands *> cache;
  auto it = cache.find(bits);
  if (it == cache.end()) it = cache.emplace(bits, new Operands(bits)).first;
  return *it->second;
}

// A 2048-bit two-prime key with its CRT components.
struct CrtKey {
  mpz_t p, q, n, d, dp, dq, qinv, x;
  MpInt P, Q, DP, DQ, QINV, X;
  CrtKey() {
    gmp_randstate_t st;
    gmp_randinit_mt(st);
    gmp_randseed_ui(st, 2048);
    mpz_inits(p, q, n, d, dp, dq, qinv, x, nullptr);
    mpz_t e, l, p1, q1;
    mpz_inits(e, l, p1, q1, nullptr);
    mpz_set_ui(e, 65537);
    for (mpz_ptr r : {p, q}) {
      do {
        mpz_urandomb(r, st, 1024);
        // With its two top bits set, each prime is at least 1.5 * 2^1023. The product is then at
        // least 2.25 * 2^2046, which is above 2^2047, so n has exactly 2048 bits.
        mpz_setbit(r, 1023);
        mpz_setbit(r, 1022);
        mpz_nextprime(r, r);
        mpz_sub_ui(p1, r, 1);
        // The exponent must share no factor with r - 1, or the inverse d would not exist. The loop
        // also draws again if mpz_nextprime stepped past 1024 bits.
        mpz_gcd(l, p1, e);
      } while (mpz_sizeinbase(r, 2) != 1024 || mpz_cmp_ui(l, 1) != 0);
    }
    // Makes p the larger prime, so a residue modulo q is also below p when the halves are
    // recombined. It has to come before the values derived from p and q.
    if (mpz_cmp(p, q) < 0) mpz_swap(p, q);
    mpz_mul(n, p, q);
    mpz_sub_ui(p1, p, 1);
    mpz_sub_ui(q1, q, 1);
    mpz_lcm(l, p1, q1);
    mpz_invert(d, e, l);
    // Exponents can be reduced modulo p - 1 and q - 1 because the base is taken modulo a prime.
    // This is what makes each half a 1024-bit exponentiation.
    mpz_mod(dp, d, p1);
    mpz_mod(dq, d, q1);
    mpz_invert(qinv, q, p);
    mpz_urandomm(x, st, n);
    mpz_clears(e, l, p1, q1, nullptr);
    gmp_randclear(st);
    Operands::ToRec(p, &P);
    Operands::ToRec(q, &Q);
    Operands::ToRec(dp, &DP);
    Operands::ToRec(dq, &DQ);
    Operands::ToRec(qinv, &QINV);
    Operands::ToRec(x, &X);
  }
};

CrtKey &Key() {
  static CrtKey *k = new CrtKey();
  return *k;
}

// Pins the processor class so that modexp_power takes the general path.
void GeneralPath() { cpu_test_force(CPU_CLASS_386, CPU_F_MMX | CPU_F_TSC | CPU_F_CMOV); }

void BM_Tk_Power(benchmark::State &state) {
  Operands &o = Ops(static_cast<unsigned long>(state.range(0)));
  // The class stays pinned for the whole timed loop and is released only after it. Leaving it
  // pinned would carry the choice over to the benchmarks that run next.
  GeneralPath();
  MpInt out;
  mp_init(&out);
  for (auto _ : state) {
    if (modexp_power(&o.B, &o.E, &o.M, &out, nullptr) != 0) state.SkipWithError("modexp_power");
    benchmark::DoNotOptimize(out.words);
  }
  mp_free(&out);
  cpu_test_reset();
}

void BM_Gmp_Powm(benchmark::State &state) {
  Operands &o = Ops(static_cast<unsigned long>(state.range(0)));
  mpz_t r;
  mpz_init(r);
  for (auto _ : state) {
    mpz_powm(r, o.b, o.e, o.m);
    benchmark::DoNotOptimize(r);
  }
  mpz_clear(r);
}

#ifdef TKCRYPT_HAVE_OPENSSL
// Converts through a hexadecimal string. The caller owns the returned BIGNUM and must free it.
BIGNUM *ToBn(const mpz_t z) {
  char *s = mpz_get_str(nullptr, 16, z);
  BIGNUM *bn = nullptr;
  BN_hex2bn(&bn, s);
  void (*release)(void *, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  // The string was allocated by GMP, so it goes back through GMP's own release function, which
  // expects the allocated size: the length plus the terminating zero.
  release(s, std::char_traits<char>::length(s) + 1);
  return bn;
}

void BM_Ossl_ModExpMont(benchmark::State &state) {
  Operands &o = Ops(static_cast<unsigned long>(state.range(0)));
  BIGNUM *m = ToBn(o.m), *b = ToBn(o.b), *e = ToBn(o.e), *r = BN_new();
  BN_CTX *ctx = BN_CTX_new();
  for (auto _ : state) {
    // With a null Montgomery context, OpenSSL builds one inside each call, so that preparation is
    // part of the measured time.
    if (!BN_mod_exp_mont(r, b, e, m, ctx, nullptr)) state.SkipWithError("BN_mod_exp_mont");
    benchmark::DoNotOptimize(r);
  }
  BN_CTX_free(ctx);
  for (BIGNUM *x : {m, b, e, r}) BN_free(x);
}

void BM_Ossl_Crt2048(benchmark::State &state) {
  CrtKey &k = Key();
  BIGNUM *p = ToBn(k.p), *q = ToBn(k.q), *dp = ToBn(k.dp), *dq = ToBn(k.dq), *qinv = ToBn(k.qinv),
         *x = ToBn(k.x);
  BIGNUM *m1 = BN_new(), *m2 = BN_new(), *t = BN_new(), *y = BN_new();
  BN_CTX *ctx = BN_CTX_new();
  for (auto _ : state) {
    // The CRT steps are written out with OpenSSL's primitives: reduce x and exponentiate modulo
    // each prime, then compute y = m2 + q * ((m1 - m2) * qinv mod p).
    BN_mod(t, x, p, ctx);
    BN_mod_exp_mont(m1, t, dp, p, ctx, nullptr);
    BN_mod(t, x, q, ctx);
    BN_mod_exp_mont(m2, t, dq, q, ctx, nullptr);
    BN_mod_sub(t, m1, m2, p, ctx);
    BN_mod_mul(t, t, qinv, p, ctx);
    BN_mul(y, t, q, ctx);
    BN_add(y, y, m2);
    benchmark::DoNotOptimize(y);
  }
  BN_CTX_free(ctx);
  for (BIGNUM *v : {p, q, dp, dq, qinv, x, m1, m2, t, y}) BN_free(v);
}
#endif

void BM_Tk_Crt2048(benchmark::State &state) {
  CrtKey &k = Key();
  GeneralPath();
  MpInt out;
  mp_init(&out);
  for (auto _ : state) {
    // Takes x unreduced, so the timing covers the whole private operation, as in the GMP and
    // OpenSSL versions that reduce x inside their loops.
    if (modexp_crt2(&k.X, &k.P, &k.Q, &k.DP, &k.DQ, &k.QINV, &out, nullptr) != 0)
      state.SkipWithError("modexp_crt2");
    benchmark::DoNotOptimize(out.words);
  }
  mp_free(&out);
  cpu_test_reset();
}

void BM_Gmp_Crt2048(benchmark::State &state) {
  CrtKey &k = Key();
  mpz_t m1, m2, t, y;
  mpz_inits(m1, m2, t, y, nullptr);
  for (auto _ : state) {
    mpz_mod(t, k.x, k.p);
    mpz_powm(m1, t, k.dp, k.p);
    mpz_mod(t, k.x, k.q);
    mpz_powm(m2, t, k.dq, k.q);
    // The difference may be negative; mpz_mod below brings the product back into 0..p-1. With p =
    // 11, q = 5, qinv = 9, m1 = 2 and m2 = 3: -1 * 9 = -9, which is 2 modulo 11, and y = 2 * 5 + 3
    // = 13. Indeed 13 is 2 modulo 11 and 3 modulo 5.
    mpz_sub(t, m1, m2);
    mpz_mul(t, t, k.qinv);
    mpz_mod(t, t, k.p);
    mpz_mul(y, t, k.q);
    mpz_add(y, y, m2);
    benchmark::DoNotOptimize(y);
  }
  mpz_clears(m1, m2, t, y, nullptr);
}

void BM_Tk_Sse2(benchmark::State &state) {
  Operands &o = Ops(static_cast<unsigned long>(state.range(0)));
  MpInt out;
  mp_init(&out);
  for (auto _ : state) {
    // Calls the SSE2 routine directly, so no processor class is pinned here. It uses the same
    // operands as BM_Tk_Power, which makes the two times comparable.
    if (modexp_sse2(&o.B, &o.E, &o.M, &out, nullptr) != 0) state.SkipWithError("modexp_sse2");
    benchmark::DoNotOptimize(out.words);
  }
  mp_free(&out);
}

// The run names become "BM_Tk_Power/1024" and so on, and Summary looks them up by that text. The
// unit matters too: Summary treats the collected times as milliseconds, so another unit would
// falsify its operations per second.
BENCHMARK(BM_Tk_Power)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gmp_Powm)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMillisecond);
#ifdef TKCRYPT_HAVE_OPENSSL
BENCHMARK(BM_Ossl_ModExpMont)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Tk_Crt2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gmp_Crt2048)->Unit(benchmark::kMillisecond);
#ifdef TKCRYPT_HAVE_OPENSSL
BENCHMARK(BM_Ossl_Crt2048)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Tk_Sse2)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of every run (the mean when repeated).
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      // Individual repetitions are stored under the plain name first, and the mean, reported after
      // them, replaces them. Median, deviation and other aggregates are dropped.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      // Removes the suffix of an aggregate, so "BM_Gmp_Powm/2048_mean" is kept as
      // "BM_Gmp_Powm/2048". Without a suffix, find returns npos and substr keeps the whole name.
      std::string key = name.substr(0, name.find("_mean"));
      ms[key] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Rows and columns appear only for what ran (a filtered run prints only
// what it ran); a ratio needs both of its runs.
void Summary(const std::map<std::string, double> &ms) {
  // A missing run reads as 0, which the code below treats as "did not run".
  auto get = [&](const std::string &k) {
    auto it = ms.find(k);
    return it == ms.end() ? 0.0 : it->second;
  };
  // Turns milliseconds per operation into operations per second: 4 ms gives 250. Callers check for
  // a positive time first, since 0 would divide by zero.
  auto rate = [](double ms) { return 1000.0 / ms; };
  struct Row {
    std::string label;
    double ours, gmp, ossl;
  };
  std::vector<Row> rows;
  for (int bits : {1024, 2048, 3072, 4096}) {
    const std::string b = std::to_string(bits);
    rows.push_back({"modexp_power " + b, get("BM_Tk_Power/" + b), get("BM_Gmp_Powm/" + b),
                    get("BM_Ossl_ModExpMont/" + b)});
  }
  // In a build without OpenSSL its benchmarks are not registered, so these lookups give 0 and the
  // cells print "-".
  rows.push_back({"CRT private 2048", get("BM_Tk_Crt2048"), get("BM_Gmp_Crt2048"),
                  get("BM_Ossl_Crt2048")});
  bool header = false;
  for (const Row &r : rows) {
    if (r.ours <= 0 && r.gmp <= 0 && r.ossl <= 0) continue;
    if (!header) {
      std::printf("\nsummary: operations per second; ratios are ours/peer throughput "
                  "(above 1 = ours faster)\n");
      std::printf("%-22s %10s %10s %10s %12s %12s\n", "operation", "ours/s", "gmp/s",
                  "openssl/s", "ours/gmp", "ours/openssl");
      header = true;
    }
    // The stored values are times, so a throughput ratio is the peer's time over ours: 3 ms for
    // GMP against 2 ms for ours gives 1.50. A 0 passed to cell prints "-".
    std::printf("%-22s %10s %10s %10s %12s %12s\n", r.label.c_str(),
                benchutil::cell(r.ours > 0 ? rate(r.ours) : 0, "%.1f").c_str(),
                benchutil::cell(r.gmp > 0 ? rate(r.gmp) : 0, "%.1f").c_str(),
                benchutil::cell(r.ossl > 0 ? rate(r.ossl) : 0, "%.1f").c_str(),
                benchutil::cell(r.ours > 0 && r.gmp > 0 ? r.gmp / r.ours : 0, "%.2f").c_str(),
                benchutil::cell(r.ours > 0 && r.ossl > 0 ? r.ossl / r.ours : 0, "%.2f").c_str());
  }
  for (int bits : {1024, 2048}) {
    const std::string b = std::to_string(bits);
    // Here the general path is the peer, so its time is the numerator. The line appears only for
    // sizes where both paths ran.
    const double sse = get("BM_Tk_Sse2/" + b), gen = get("BM_Tk_Power/" + b);
    if (sse <= 0 || gen <= 0) continue;
    std::printf("sse2 path %-5s %10.1f/s, general %10.1f/s, sse2/general throughput %.2f "
                "(above 1 = sse2 faster)\n",
                b.c_str(), rate(sse), rate(gen), gen / sse);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Summary(reporter.ms);
  return 0;
}
