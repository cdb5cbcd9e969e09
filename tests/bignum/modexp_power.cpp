// Modular exponentiation on the general path: window width, exponent plan,
// results against GMP's mpz_powm, errors, cancellation and allocation
// failures.
#include <gtest/gtest.h>

#include <vector>

#include "bignum/modexp.h"
#include "common/alloc_seam.h"
#include "modexp_oracle.h"

namespace {

using mx::Rec;
using mx::Z;

TEST(ModexpWindow, WidthThresholds) {
  const int32_t rows[][2] = {{-5, 2}, {0, 2}, {17, 2}, {18, 2},   {19, 3},    {79, 3},
                             {80, 4}, {381, 4}, {382, 5}, {1019, 5}, {1020, 6}, {4096, 6}};
  for (const auto &r : rows) EXPECT_EQ(modexp_window_width(r[0]), r[1]) << r[0];
}

std::vector<int32_t> Plan(const Z &e, int32_t *w, int32_t *words, int32_t *largest) {
  Rec x{e};
  int32_t *plan = nullptr;
  EXPECT_EQ(modexp_recode(&x, w, &plan, words, largest), 0);
  std::vector<int32_t> v(plan, plan + *words);
  tkmem_fill(plan, 0, static_cast<size_t>(*words) * 4);
  tkmem_free(plan);
  return v;
}

TEST(ModexpWindow, PlansOfKnownExponents) {
  struct Row {
    unsigned long e;
    int32_t w, words, largest;
    std::vector<int32_t> pairs;
  };
  const Row rows[] = {
      {65537, 2, 18, 1, {16, 1}},
      {2, 2, 4, 0, {1, 0}},
      {3, 2, 4, 1, {1, 1}},
      {91, 2, 8, 3, {3, 3, 3, 3}},
      {4, 2, 4, 0, {2, 0}},
  };
  for (const Row &r : rows) {
    int32_t w = 0, words = 0, largest = -1;
    std::vector<int32_t> plan = Plan(Z(r.e), &w, &words, &largest);
    EXPECT_EQ(w, r.w) << r.e;
    EXPECT_EQ(words, r.words) << r.e;
    EXPECT_EQ(largest, r.largest) << r.e;
    std::vector<int32_t> head(plan.begin(), plan.begin() + static_cast<long>(r.pairs.size()));
    EXPECT_EQ(head, r.pairs) << r.e;
    for (size_t k = r.pairs.size(); k < plan.size(); ++k) EXPECT_EQ(plan[k], 0);
  }
  // Widths and sizes by exponent length; the consumed counts cover every
  // bit below the top one.
  const int32_t lens[][3] = {{1024, 6, 344}, {1019, 5, 410}, {381, 4, 192}, {79, 3, 54}, {18, 2, 20}};
  mx::Gen g(7);
  for (const auto &l : lens) {
    int32_t w = 0, words = 0, largest = 0;
    std::vector<int32_t> plan = Plan(g.Bits(static_cast<unsigned long>(l[0])), &w, &words, &largest);
    EXPECT_EQ(w, l[1]);
    EXPECT_EQ(words, l[2]);
    int32_t sum = 0;
    for (size_t k = 0; k + 1 < plan.size() && plan[k] != 0; k += 2) {
      sum += plan[k];
      EXPECT_TRUE(plan[k + 1] == 0 || (plan[k + 1] & 1)) << "window values are odd";
      EXPECT_LT(plan[k + 1], 1 << l[1]);
    }
    EXPECT_EQ(sum, l[0] - 1);
  }
  // A plan already in the slot is refused.
  Rec x{Z(5ul)};
  int32_t dummy = 0, w = 0, words = 0, largest = 9;
  int32_t *plan = &dummy;
  EXPECT_EQ(modexp_recode(&x, &w, &plan, &words, &largest), MP_E_MALFORMED);
  EXPECT_EQ(largest, 0);
  EXPECT_EQ(plan, &dummy);
}

// Moduli from 2 to 4096 bits, including every fixed Montgomery size and
// its neighbours, with short and full-length exponents.
TEST(ModexpPower, EqualsGmpAcrossSizes) {
  mx::ForcedClass plain(CPU_CLASS_386, mx::kPlainFlags);
  mx::Gen g(11);
  std::vector<unsigned long> sizes = {2, 3, 5, 17, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129,
                                      160, 191, 192, 193, 255, 256, 257, 300, 351, 352, 353,
                                      480, 511, 512, 513, 700, 990, 1023, 1024, 1025, 1056, 1536, 2047,
                                      2048, 2049, 3072, 4096};
  for (unsigned long bits : sizes) {
    Z mz = g.OddModulus(bits);
    std::vector<Z> exps = {Z(0ul), Z(1ul), Z(2ul), Z(3ul), Z(65537ul), g.Bits(bits)};
    if (bits <= 1024) exps.push_back(g.Bits(bits + 7));
    Z special;  // 2^40 + 1
    mpz_setbit(special, 40);
    mpz_setbit(special, 0);
    exps.push_back(special);
    for (size_t i = 0; i < exps.size(); ++i) {
      // Full-length exponents at the largest sizes are few: they are slow
      // under the sanitizers.
      if (bits > 2048 && i == 5 && bits != 4096) continue;
      const Z base = i % 2 ? g.Below(mz) : Z(2ul);
      Rec b{base}, e{exps[i]}, m{mz}, out;
      ASSERT_EQ(modexp_power(&b, &e, &m, &out, nullptr), 0) << bits;
      const Z expect = mx::Powm(base, exps[i], mz);
      EXPECT_TRUE(mx::Equal(&out, expect)) << bits << " bits, exponent " << exps[i].hex();
    }
  }
}

TEST(ModexpPower, ShortExponentsAndErrors) {
  mx::ForcedClass plain(CPU_CLASS_386, mx::kPlainFlags);
  Rec zero{Z(0ul)}, one{Z(1ul)}, two{Z(2ul)}, seven{Z(7ul)}, even{Z(100ul)}, m1{Z(1ul)}, out;
  // Exponent 0 gives 1 whatever the modulus, exponent 1 gives the base; an
  // even modulus is accepted for both.
  ASSERT_EQ(modexp_power(&zero, &zero, &m1, &out, nullptr), 0);
  EXPECT_TRUE(mx::Equal(&out, Z(1ul)));
  ASSERT_EQ(modexp_power(&seven, &zero, &even, &out, nullptr), 0);
  EXPECT_TRUE(mx::Equal(&out, Z(1ul)));
  ASSERT_EQ(modexp_power(&seven, &one, &even, &out, nullptr), 0);
  EXPECT_TRUE(mx::Equal(&out, Z(7ul)));
  EXPECT_EQ(modexp_power(&seven, &two, &even, &out, nullptr), MP_E_BAD_MODULUS);
  EXPECT_EQ(modexp_power(&seven, &two, &seven, &out, nullptr), MP_E_NOT_REDUCED);
  Rec big{Z("123456789abcdef0123")};
  EXPECT_EQ(modexp_power(&big, &zero, &seven, &out, nullptr), MP_E_NOT_REDUCED);
  // Non-square-free moduli: 3^2 mod 9 is 0.
  Rec three{Z(3ul)}, nine{Z(9ul)};
  ASSERT_EQ(modexp_power(&three, &two, &nine, &out, nullptr), 0);
  EXPECT_TRUE(mx::Equal(&out, Z(0ul)));
}

// Poll counts: entry, after the base square (unless the largest window
// value is 1), plan start, one per plan pair.  A hook that stops at poll k
// ends the exponentiation with 1.
TEST(ModexpPower, CancellationPollCounts) {
  mx::ForcedClass plain(CPU_CLASS_386, mx::kPlainFlags);
  mx::Gen g(12);
  Z mz = g.OddModulus(512);
  const struct {
    Z e;
    int polls;
  } rows[] = {{Z(65537ul), 3}, {Z(91ul), 5}, {Z(2ul), 4}, {Z(1ul), 1}};
  for (const auto &r : rows) {
    Rec b{Z(5ul)}, e{r.e}, m{mz};
    mx::CountingHook counter;
    TkCancel hook{mx::CountingHook::Poll, &counter};
    Rec out;
    ASSERT_EQ(modexp_power(&b, &e, &m, &out, &hook), 0);
    EXPECT_EQ(counter.polls, r.polls) << r.e.hex();
    for (int k = 1; k <= r.polls; ++k) {
      mx::CountingHook stopper;
      stopper.stop_at = k;
      TkCancel h{mx::CountingHook::Poll, &stopper};
      Rec o;
      EXPECT_EQ(modexp_power(&b, &e, &m, &o, &h), 1) << "stop at poll " << k;
      EXPECT_EQ(stopper.polls, k);
    }
  }
  // A hook without a poll function never cancels.
  Rec b{Z(5ul)}, e{Z(91ul)}, m{mz}, out;
  TkCancel idle{nullptr, nullptr};
  EXPECT_EQ(modexp_power(&b, &e, &m, &out, &idle), 0);
  // A 1024-bit exponent polls once per plan pair.
  Rec full{g.Bits(1024)};
  mx::CountingHook counter;
  TkCancel hook{mx::CountingHook::Poll, &counter};
  ASSERT_EQ(modexp_power(&b, &full, &m, &out, &hook), 0);
  int32_t w = 0, words = 0, largest = 0;
  std::vector<int32_t> plan = Plan(mx::ToZ(&full), &w, &words, &largest);
  int pairs = 0;
  for (size_t k = 0; k + 1 < plan.size() && plan[k] != 0; k += 2) ++pairs;
  EXPECT_EQ(counter.polls, 3 + pairs);
}

// Every allocation of an exponentiation may fail: the failure is reported
// and nothing leaks or is released unwiped.  Sizes: generic, fixed 8-word
// and the 32-word composition.
TEST(ModexpPower, AllocationFailures) {
  mx::ForcedClass plain(CPU_CLASS_386, mx::kPlainFlags);
  mx::Gen g(13);
  for (unsigned long bits : {200ul, 256ul, 1024ul}) {
    Z mz = g.OddModulus(bits), bz = g.Below(mz), ez = g.Bits(90);
    Rec m0{mz}, b0{bz}, e0{ez};
    const Z expect = mx::Powm(bz, ez, mz);
    tktest::ForEachAllocFailure([&](long failing) {
      Rec out;
      const int rc = modexp_power(&b0, &e0, &m0, &out, nullptr);
      if (failing == 0) {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(mx::Equal(&out, expect));
      } else {
        EXPECT_EQ(rc, MP_E_ALLOC) << bits << " bits, failing " << failing;
      }
    });
  }
}

}  // namespace
