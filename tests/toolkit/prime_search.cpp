// The prime search: the segmented small-prime sieve, the search's edge cases,
// and agreement with GMP over many random candidates.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/alloc_seam.h"
#include "tests/toolkit/keygen_test_util.h"
#include "toolkit/rsa_keygen.h"

#ifdef TKCRYPT_HAVE_GMP

namespace {

using kgtest::Num;
using kgtest::Z;

std::vector<uint32_t> OddPrimesBelow(uint32_t limit) {
  std::vector<bool> composite(limit, false);
  std::vector<uint32_t> out;
  for (uint32_t i = 2; i < limit; ++i) {
    if (composite[i]) continue;
    if (i > 2) out.push_back(i);
    for (uint64_t j = uint64_t{i} * i; j < limit; j += i) composite[j] = true;
  }
  return out;
}

TEST(PrimeSearch, SegmentsYieldTheOddPrimesBelow64515) {
  uint8_t phases[RSA_SMALL_PRIME_COUNT] = {};
  uint8_t segment[RSA_PRIME_SEGMENT];
  std::vector<uint32_t> found;
  uint32_t base = 3;
  for (uint32_t s = 0; s < RSA_PRIME_SEGMENTS; ++s) {
    ASSERT_EQ(rsa_small_prime_segment(RSA_SMALL_PRIME_COUNT, base, base + RSA_PRIME_SEGMENT,
                                      phases, segment),
              0);
    for (uint32_t j = 0; j < RSA_PRIME_SEGMENT; ++j) {
      if (segment[j] != 0) continue;
      ASSERT_EQ(j % 2, 0u) << "an even number left unmarked at " << base + j;
      found.push_back(base + j);
    }
    if (s == 0) {
      EXPECT_EQ(found, OddPrimesBelow(515));
    }
    base += RSA_PRIME_SEGMENT;
  }
  EXPECT_EQ(base, RSA_SMALL_PRIME_BOUND);
  EXPECT_EQ(found.size(), 6453u);
  EXPECT_EQ(found, OddPrimesBelow(RSA_SMALL_PRIME_BOUND));
  // The table itself: the 53 odd primes below 256, ascending.
  std::vector<uint32_t> table(rsa_small_primes, rsa_small_primes + RSA_SMALL_PRIME_COUNT);
  EXPECT_EQ(table, OddPrimesBelow(256));
}

int StopAlways(void *) { return 1; }

struct Primorial {
  Z value;
  explicit Primorial(unsigned long n) { mpz_primorial_ui(value.z, n); }
};

// Smallest odd prime factor of x (x even), by trial; 0 when none below 10^6.
unsigned long SmallOddFactor(const Z &x) {
  for (unsigned long f = 3; f < 1000000; f += 2)
    if (mpz_divisible_ui_p(x.z, f)) return f;
  return 0;
}

TEST(PrimeSearch, EdgeCases) {
  Z e65537(65537);
  Z e3(3);
  // A 256-bit prime with p - 1 coprime to 65537 and 3.
  Z prime;
  mpz_setbit(prime.z, 255);
  mpz_nextprime(prime.z, prime.z);
  while (mpz_divisible_ui_p(prime.z, 3) || mpz_fdiv_ui(prime.z, 3) == 1 ||
         mpz_fdiv_ui(prime.z, 65537) == 1)
    mpz_nextprime(prime.z, prime.z);

  // The primorial of 1000 plus 3: every odd number of the window has a
  // factor below 1002.
  Primorial gap(1000);
  Z gapStart;
  mpz_add_ui(gapStart.z, gap.value.z, 3);

  // An odd exponent that shares a factor with p - 1 for every prime of a
  // window that holds primes.
  Z window;
  mpz_setbit(window.z, 300);
  mpz_add_ui(window.z, window.z, 1);
  Z shared(1);
  int primesInWindow = 0;
  for (int i = 0; i < 500; ++i) {
    Z x;
    mpz_add_ui(x.z, window.z, 2u * i);
    if (mpz_probab_prime_p(x.z, 30) == 0) continue;
    ++primesInWindow;
    Z xm1;
    mpz_sub_ui(xm1.z, x.z, 1);
    unsigned long f = SmallOddFactor(xm1);
    ASSERT_NE(f, 0u);
    if (!mpz_divisible_ui_p(shared.z, f)) mpz_mul_ui(shared.z, shared.z, f);
  }
  ASSERT_GT(primesInWindow, 0);

  // Carmichael number (6k+1)(12k+1)(18k+1), k = 10920: all three factors
  // lie above 64515, and it passes the four Fermat bases.
  Z carmichael(6 * 10920 + 1);
  mpz_mul_ui(carmichael.z, carmichael.z, 12 * 10920 + 1);
  mpz_mul_ui(carmichael.z, carmichael.z, 18 * 10920 + 1);
  ASSERT_EQ(carmichael.bits(), 51u);
  ASSERT_EQ(mpz_probab_prime_p(carmichael.z, 30), 0);

  const TkCancel stop = {StopAlways, nullptr};
  struct Case {
    const char *name;
    const Z *start;
    const Z *e;
    const TkCancel *cancel;
    int rc;
    bool unchanged;
  } cases[] = {
      {"acceptable prime returned unchanged", &prime, &e65537, nullptr, 0, true},
      {"prime with exponent 3", &prime, &e3, nullptr, 0, true},
      {"no prime within 998", &gapStart, &e65537, nullptr, ALG_E_KEYGEN_FAILED, false},
      {"every prime shares a factor with e", &window, &shared, nullptr, ALG_E_KEYGEN_FAILED,
       false},
      {"cancel hook stops the first Fermat test", &prime, &e65537, &stop, ALG_E_CANCELLED,
       false},
      {"Carmichael number accepted", &carmichael, &e65537, nullptr, 0, true},
  };
  for (const Case &c : cases) {
    Num p, e;
    kgtest::Set(&p.v, *c.start);
    kgtest::Set(&e.v, *c.e);
    EXPECT_EQ(rsa_prime_search(&p.v, &e.v, c.cancel), c.rc) << c.name;
    if (c.unchanged) {
      EXPECT_TRUE(Z(&p.v) == *c.start) << c.name;
    }
  }
  // The window with its primes is fine with an exponent coprime to them.
  Num p, e;
  kgtest::Set(&p.v, window);
  kgtest::Set(&e.v, e65537);
  EXPECT_EQ(rsa_prime_search(&p.v, &e.v, nullptr), 0);
}

TEST(PrimeSearch, FermatTestBases) {
  // 3*5*7*11 + 2 = 1157 = 13 * 89 fails; the Carmichael numbers 561 and
  // 1105 pass every base (documented).
  struct Case {
    unsigned long n;
    int prime;
  } cases[] = {{1157, 0}, {65537, 1}, {65521, 1}, {561, 1}, {1105, 1}};
  for (const Case &c : cases) {
    Num p;
    kgtest::Set(&p.v, Z(c.n));
    int isPrime = -1;
    ASSERT_EQ(rsa_fermat_test(&p.v, &isPrime, nullptr), 0) << c.n;
    EXPECT_EQ(isPrime, c.prime) << c.n;
  }
}

// One random search: returns 0 (found), 1 (none in the window) or -1 after
// reporting a disagreement with GMP.
int CheckOneSearch(int n) {
  std::mt19937_64 rng(20261226u + static_cast<uint64_t>(n));
  unsigned bits;
  if (n % 250 == 0) {
    bits = 2048;
  } else if (n % 250 == 125 || n % 250 == 60) {
    bits = 1024;
  } else {
    bits = 128 + static_cast<unsigned>(rng() % 385);
  }
  const unsigned long exps[] = {3, 17, 65537, 257, 5};
  Z e(exps[n % 5]);
  std::vector<uint8_t> bytes((bits + 7) / 8);
  for (auto &b : bytes) b = static_cast<uint8_t>(rng());
  Z start(bytes.data(), bytes.size());
  mpz_fdiv_r_2exp(start.z, start.z, bits);
  mpz_setbit(start.z, bits - 1);
  mpz_setbit(start.z, 0);
  Num p, en;
  kgtest::Set(&p.v, start);
  kgtest::Set(&en.v, e);
  const int rc = rsa_prime_search(&p.v, &en.v, nullptr);
  if (rc != 0 && rc != ALG_E_KEYGEN_FAILED) {
    ADD_FAILURE() << "search " << n << ": " << rc;
    return -1;
  }
  Z result(&p.v);
  Z end;
  if (rc == 0) {
    Z diff;
    mpz_sub(diff.z, result.z, start.z);
    if (mpz_probab_prime_p(result.z, 30) == 0 || mpz_cmp_ui(diff.z, 1000) >= 0) {
      ADD_FAILURE() << "search " << n << " returned " << result.hex();
      return -1;
    }
    end = result;
  } else {
    mpz_add_ui(end.z, start.z, 1000);
  }
  // Every number skipped before the result is unacceptable: composite
  // numbers whatever their factors, and a prime of this size has no small
  // factor, so it must fail the gcd.
  for (Z x = start; mpz_cmp(x.z, end.z) < 0; mpz_add_ui(x.z, x.z, 2)) {
    if (mpz_probab_prime_p(x.z, 30) == 0) continue;
    Z xm1, g;
    mpz_sub_ui(xm1.z, x.z, 1);
    mpz_gcd(g.z, xm1.z, e.z);
    if (mpz_cmp_ui(g.z, 1) != 0) continue;
    ADD_FAILURE() << "search " << n << " skipped an acceptable prime " << x.hex();
    return -1;
  }
  return rc == 0 ? 0 : 1;
}

// The search returns the first acceptable number of its window and GMP
// agrees, over 10,000 random candidates (most of 128 to 512 bits, 80 of
// 1024 and 40 of 2048), on four threads.
TEST(PrimeSearch, AgreesWithGmpOnRandomCandidates) {
  const int total = 10000 / kgtest::kScale;
  constexpr int kThreads = 4;
  std::atomic<int> found{0}, failed{0}, wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int n = t; n < total; n += kThreads) {
        const int r = CheckOneSearch(n);
        (r == 0 ? found : r == 1 ? failed : wrong)++;
        if (wrong > 20) return;
      }
    });
  }
  for (auto &w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(found.load(), total / 2);
  EXPECT_GT(failed.load(), 0);
}

TEST(PrimeSearch, AllocationFailuresLeaveNothing) {
  Z start;
  mpz_setbit(start.z, 200);
  mpz_add_ui(start.z, start.z, 1);
  const long count = kgtest::EachOpAllocFailure(
      [&](const std::function<void()> &arm) {
        Num p, e;
        kgtest::Set(&p.v, start);
        kgtest::Set(&e.v, Z(65537));
        arm();
        return rsa_prime_search(&p.v, &e.v, nullptr);
      },
      ALG_E_ALLOC);
  EXPECT_GT(count, 3);
}

}  // namespace

#endif  // TKCRYPT_HAVE_GMP
