// Modular arithmetic, gcd, extended Euclid and inverses.
#include "mp_testutil.h"

using tktest::Num;
using tktest::W;

namespace {

using Op3 = int (*)(const MpInt *, const MpInt *, const MpInt *, MpInt *);

// Operands need not be reduced, and the result must still lie in 0 to m - 1. "sub wraps" is 2 - 5
// = -3, which becomes 4 modulo 7; in "sub t above m" 1 - 20 = -19 becomes 2. A zero modulus is
// reported by all three operations as a division by zero.
TEST(MpModArith, EdgeCases) {
  struct Case {
    const char *name;
    Op3 op;
    uint32_t a, b, m;
    int rc;
    uint32_t want;
  } cases[] = {
      {"sub wraps", mp_mod_sub, 2, 5, 7, 0, 4},
      {"sub t above m, remainder 0", mp_mod_sub, 0, 14, 7, 0, 0},
      {"sub t = m", mp_mod_sub, 1, 8, 7, 0, 0},
      {"sub t above m", mp_mod_sub, 1, 20, 7, 0, 2},
      {"sub a above m", mp_mod_sub, 30, 1, 7, 0, 1},
      {"add", mp_mod_add, 6, 6, 7, 0, 5},
      {"add inputs above m", mp_mod_add, 20, 20, 7, 0, 5},
      {"add exact", mp_mod_add, 3, 4, 7, 0, 0},
      {"mul", mp_mod_mul, 5, 6, 7, 0, 2},
      {"mul m = 0", mp_mod_mul, 5, 6, 0, MP_E_DIVIDE_BY_ZERO, 0},
      {"add m = 0", mp_mod_add, 5, 6, 0, MP_E_DIVIDE_BY_ZERO, 0},
      {"sub m = 0", mp_mod_sub, 5, 6, 0, MP_E_DIVIDE_BY_ZERO, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Num a(W({c.a})), b(W({c.b})), m(W({c.m})), out;
    ASSERT_EQ(c.op(&a, &b, &m, &out), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(out.words(), W({c.want}));
      EXPECT_TRUE(out.normalised());
    }
  }
  // a is 2^34 - 1, whose square is 2^68 - 2^35 + 1. As 2^64 = -11 modulo m, 2^68 becomes -176, and
  // adding m once gives 2^64 - 2^35 - 164, the hex value below.
  Num a(W({0xFFFFFFFFu, 3})), m(W({11, 0, 1})), out;  // squaring: a passed twice
  ASSERT_EQ(mp_mod_mul(&a, &a, &m, &out), 0);
  EXPECT_EQ(tktest::Hex(&out.v), "fffffff7ffffff5c");  // 0x3ffffffff^2 mod (2^64 + 11)
}

// The code for an operand out of range depends on the path. With an even modulus a = m is
// MP_E_NOT_REDUCED, while the odd path accepts 8 modulo 7 and gives 1, failing with that code only
// when no inverse exists, as for 14. Modulo 1 zero counts as its own inverse. For "rsa toy", 17 *
// 2753 = 46801 = 15 * 3120 + 1.
TEST(MpInverse, EdgeCases) {
  struct Case {
    const char *name;
    // True calls the Euclidean routine directly; false lets mp_mod_inverse choose by the modulus.
    bool euclid;
    uint32_t a, m;
    int rc;
    uint32_t want;
  } cases[] = {
      {"odd", false, 3, 7, 0, 5},
      {"even modulus", false, 3, 8, 0, 3},
      {"even, no inverse", false, 2, 4, 0 + MP_E_NOT_INVERTIBLE, 0},
      {"a = m even", false, 4, 4, MP_E_NOT_REDUCED, 0},
      {"zero", false, 0, 7, MP_E_NOT_INVERTIBLE, 0},
      {"odd accepts a above m", false, 8, 7, 0, 1},
      {"odd, a above m, no inverse", false, 14, 7, MP_E_NOT_REDUCED, 0},
      {"odd, shared factor", false, 6, 9, MP_E_NOT_INVERTIBLE, 0},
      {"modulus zero", false, 5, 0, MP_E_BAD_MODULUS, 0},
      {"zero mod one", false, 0, 1, 0, 0},
      {"rsa toy", false, 17, 3120, 0, 2753},
      {"euclid a = m", true, 7, 7, MP_E_NOT_REDUCED, 0},
      {"euclid zeros", true, 0, 0, MP_E_BAD_MODULUS, 0},
      {"euclid odd", true, 3, 7, 0, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Num a(W({c.a})), m(W({c.m})), out;
    int rc = c.euclid ? mp_mod_inverse_euclid(&a, &m, &out) : mp_mod_inverse(&a, &m, &out);
    ASSERT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(out.words(), W({c.want}));
    }
  }
}

// With one zero operand the other is the answer, in either order; two zeros have no greatest
// common divisor and are refused.
TEST(MpGcd, EdgeCases) {
  struct Case {
    uint32_t a, b;
    int rc;
    uint32_t g;
  } cases[] = {{0, 0, MP_E_GCD_OF_ZEROS, 0}, {0, 5, 0, 5}, {5, 0, 0, 5}, {12, 18, 0, 6},
               {18, 12, 0, 6},              {7, 7, 0, 7}, {1, 99, 0, 1}, {17, 3120, 0, 1}};
  for (const auto &c : cases) {
    Num a(W({c.a})), b(W({c.b})), g;
    ASSERT_EQ(mp_gcd(&a, &b, &g), c.rc) << c.a << "," << c.b;
    if (c.rc == 0) {
      EXPECT_EQ(g.words(), W({c.g})) << c.a << "," << c.b;
    }
  }
}

// x and y are both non-negative, so they do not satisfy x*a + y*b = g as usual; each holds only
// modulo the other operand. For 240 and 46, 37 * 240 = 8880 = 193 * 46 + 2 and 47 * 46 = 2162 = 9
// * 240 + 2. If b divides a, x is 0 and y is 1.
TEST(MpExtGcd, EdgeCases) {
  struct Case {
    uint32_t a, b;
    int rc;
    uint32_t g, x, y;
  } cases[] = {
      {240, 46, 0, 2, 37, 47}, {46, 240, 0, 2, 47, 37}, {5, 5, 0, 5, 0, 1},
      {0, 5, 0, 5, 0, 1},      {5, 0, 0, 5, 1, 0},      {0, 0, MP_E_GCD_OF_ZEROS, 0, 0, 0},
      {10, 5, 0, 5, 0, 1},     {5, 10, 0, 5, 1, 0},     {3, 7, 0, 1, 5, 1},
  };
  for (const auto &c : cases) {
    Num a(W({c.a})), b(W({c.b})), x, y, g;
    ASSERT_EQ(mp_ext_gcd(&a, &b, &x, &y, &g), c.rc) << c.a << "," << c.b;
    if (c.rc != 0) continue;
    EXPECT_EQ(g.words(), W({c.g})) << c.a << "," << c.b;
    EXPECT_EQ(x.words(), W({c.x})) << c.a << "," << c.b;
    EXPECT_EQ(y.words(), W({c.y})) << c.a << "," << c.b;
  }
}

// Coefficients are kept as a magnitude with a separate sign, and a step has to move both. In the
// fourth row -4 - 1*5 = -9, so the magnitudes add; in the last, -2 - 1*(-9) = +7, so they subtract
// and the sign turns.
TEST(MpExtGcd, StepCarriesSigns) {
  // (xPrev, x) = (x, xPrev - q*x) over all four sign combinations.
  struct Case {
    uint32_t xPrev;
    int signPrev;
    uint32_t x;
    int sign;
    uint32_t q, next;
    int nextSign;
  } cases[] = {
      {1, 1, 0, 1, 5, 1, 1},    {0, 1, 1, 1, 4, 4, -1},  {1, 1, 4, -1, 1, 5, 1},
      {4, -1, 5, 1, 1, 9, -1},  {9, -1, 2, -1, 3, 3, -1}, {2, -1, 9, -1, 1, 7, 1},
  };
  for (const auto &c : cases) {
    Num t1, t2, q(W({c.q})), xPrev(W({c.xPrev})), x(W({c.x}));
    int sp = c.signPrev, s = c.sign;
    ASSERT_EQ(mp_ext_gcd_step(&t1, &t2, &q, &sp, &s, &xPrev, &x), 0);
    EXPECT_EQ(xPrev.words(), W({c.x}));
    EXPECT_EQ(x.words(), W({c.next}));
    // The old x moves into xPrev together with its sign.
    EXPECT_EQ(sp, c.sign);
    EXPECT_EQ(s, c.nextSign) << c.xPrev << " " << c.x << " " << c.q;
  }
  // mp_abs_diff gives |a - b| and puts the sign of a - b in a separate variable.
  Num a(W({3})), b(W({8})), out;
  int sign = 0;
  ASSERT_EQ(mp_abs_diff(&a, &b, &sign, &out), 0);
  EXPECT_EQ(sign, -1);
  EXPECT_EQ(out.words(), W({5}));
  ASSERT_EQ(mp_abs_diff(&b, &a, &sign, &out), 0);
  EXPECT_EQ(sign, 1);
}

// Every allocation failing in turn: nothing leaks, nothing is released
// unwiped.  The binary inverse falls back to Euclid after a failure, so a
// run may also succeed; then the answer must be right.
TEST(MpModular, AllocationFailures) {
  using Arm = const std::function<void()> &;
  EXPECT_GT(tktest::EachAllocFailure([](Arm arm) {
    Num a(W({1, 2, 3})), b(W({4, 5, 6, 7})), m(W({9, 9, 1})), out;
    arm();
    return mp_mod_mul(&a, &b, &m, &out);
  }), 0);
  EXPECT_GT(tktest::EachAllocFailure([](Arm arm) {
    Num a(W({1, 2, 3})), b(W({4, 5, 6, 7})), m(W({9, 9, 1})), out;
    arm();
    return mp_mod_sub(&a, &b, &m, &out);
  }), 0);
  EXPECT_GT(tktest::EachAllocFailure([](Arm arm) {
    Num a(W({1, 2, 3})), b(W({4, 5, 6, 7})), m(W({9, 9})), out;
    arm();
    return mp_mod_add(&a, &b, &m, &out);
  }), 0);
  EXPECT_GT(tktest::EachAllocFailure([](Arm arm) {
    Num a(W({0x12345u, 7})), b(W({0x777u, 0x999u, 3})), g;
    arm();
    return mp_gcd(&a, &b, &g);
  }), 0);
  EXPECT_GT(tktest::EachAllocFailure([](Arm arm) {
    Num a(W({0x12345u, 7})), b(W({0x777u, 0x999u, 3})), x, y, g;
    arm();
    return mp_ext_gcd(&a, &b, &x, &y, &g);
  }), 0);
  EXPECT_GT(tktest::EachAllocFailure([](Arm arm) {
    Num a(W({17})), m(W({3120})), out;
    arm();
    return mp_mod_inverse(&a, &m, &out);  // even modulus: Euclid only
  }), 0);
  // EachAllocFailure does not suit this case, because a run with a failed allocation may still
  // succeed through the fallback. The loop fails allocation n by hand and stops at the first n the
  // call never reaches; 200 is only an upper bound.
  for (long n = 1; n < 200; ++n) {
    tktest::AllocTracking tracking;
    bool reached = false;
    {
      // These records live in an inner scope so that they are released before live() is read;
      // otherwise their own blocks would look like leaks.
      Num a(W({0x12345u, 7})), m(W({0x777u, 0x999u, 3})), out;
      tkmem_test_fail_at(n);
      int rc = mp_mod_inverse(&a, &m, &out);
      // Read before the check below, whose mp_mod_mul makes allocations of its own.
      reached = tkmem_test_calls() >= n;
      tkmem_test_fail_at(0);
      if (rc == 0) {
        Num r;
        // a * out must be 1 modulo m, whichever method produced the inverse.
        mp_mod_mul(&a, &out, &m, &r);
        EXPECT_EQ(r.words(), W({1})) << n;
      } else {
        EXPECT_EQ(rc, MP_E_ALLOC) << n;
      }
    }
    EXPECT_EQ(tracking.live(), 0) << n;
    EXPECT_EQ(tracking.unwiped(), 0) << n;
    if (!reached) break;
  }
}

#ifdef TKCRYPT_HAVE_GMP
TEST(MpModular, AgreesWithGmp) {
  tktest::Operands gen(10);
  for (int iter = 0; iter < 2000; ++iter) {
    int lm = 1 + static_cast<int>(gen.below(iter < 1000 ? 20 : 130));
    Num m(gen.value(lm));
    // In every third round a may be up to two words longer than m, so unreduced operands are
    // covered too.
    int la = 1 + static_cast<int>(gen.below(static_cast<uint32_t>(lm) + (iter % 3 == 0 ? 2 : 0)));
    int lb = 1 + static_cast<int>(gen.below(static_cast<uint32_t>(lm)));
    Num a(gen.value(la)), b(gen.value(lb)), out;
    tktest::Z za(&a.v), zb(&b.v), zm(&m.v), want;

    ASSERT_EQ(mp_mod_add(&a, &b, &m, &out), 0);
    mpz_add(want.z, za.z, zb.z);
    mpz_mod(want.z, want.z, zm.z);
    ASSERT_EQ(out.words(), want.words());
    ASSERT_TRUE(out.normalised());

    ASSERT_EQ(mp_mod_sub(&a, &b, &m, &out), 0);
    // This difference can be negative; mpz_mod still returns a value from 0 to m - 1, as
    // mp_mod_sub must.
    mpz_sub(want.z, za.z, zb.z);
    mpz_mod(want.z, want.z, zm.z);
    ASSERT_EQ(out.words(), want.words());
    ASSERT_TRUE(out.normalised());

    ASSERT_EQ(mp_mod_mul(&a, &b, &m, &out), 0);
    mpz_mul(want.z, za.z, zb.z);
    mpz_mod(want.z, want.z, zm.z);
    ASSERT_EQ(out.words(), want.words());

    Num g;
    ASSERT_EQ(mp_gcd(&a, &b, &g), 0);
    mpz_gcd(want.z, za.z, zb.z);
    ASSERT_EQ(g.words(), want.words());
  }
}

TEST(MpExtGcd, AgreesWithGmp) {
  tktest::Operands gen(12);
  for (int iter = 0; iter < 1500; ++iter) {
    int la = 1 + static_cast<int>(gen.below(iter < 1000 ? 12 : 130));
    int lb = 1 + static_cast<int>(gen.below(iter < 1000 ? 12 : 130));
    Num a(gen.value(la)), b(gen.value(lb));
    // Random numbers rarely share a large divisor, so every fifth pair is multiplied by a common
    // factor of one to three words.
    if (iter % 5 == 0) {  // a common factor
      Num f(gen.value(1 + static_cast<int>(gen.below(3)))), fa, fb;
      mp_mul(&a, &f, &fa);
      mp_mul(&b, &f, &fb);
      mp_copy(&fa.v, &a.v);
      mp_copy(&fb.v, &b.v);
    }
    Num x, y, g;
    ASSERT_EQ(mp_ext_gcd(&a, &b, &x, &y, &g), 0);
    tktest::Z za(&a.v), zb(&b.v), zx(&x.v), zy(&y.v), zg(&g.v), want, t;
    mpz_gcd(want.z, za.z, zb.z);
    ASSERT_EQ(g.words(), want.words());
    // x*a == g (mod b), y*b == g (mod a), 0 <= x <= b, 0 <= y <= a
    mpz_mul(t.z, zx.z, za.z);
    mpz_sub(t.z, t.z, zg.z);
    // The difference may be negative, for example -g when x is 0; divisibility does not depend on
    // the sign.
    ASSERT_TRUE(mpz_divisible_p(t.z, zb.z));
    mpz_mul(t.z, zy.z, zb.z);
    mpz_sub(t.z, t.z, zg.z);
    ASSERT_TRUE(mpz_divisible_p(t.z, za.z));
    ASSERT_LE(mpz_cmp(zx.z, zb.z), 0);
    ASSERT_LE(mpz_cmp(zy.z, za.z), 0);
  }
}

TEST(MpInverse, AgreesWithGmp) {
  tktest::Operands gen(13);
  for (int iter = 0; iter < 1500; ++iter) {
    int lm = 1 + static_cast<int>(gen.below(iter < 1000 ? 16 : 70));
    Num m(gen.value(lm));
    // The parity of m selects the path, so the low bit is forced each way in turn. In a one-word m
    // this can leave 0 or 1, which the next check skips.
    if (iter % 2 == 0) m.v.words[0] |= 1;  // binary path
    else m.v.words[0] &= ~1u;              // Euclidean path
    if (m.v.length == 1 && m.v.words[0] <= 1) continue;
    Num a(gen.value(1 + static_cast<int>(gen.below(static_cast<uint32_t>(lm))))), ar, out;
    // Reduced first, since an operand above m is treated differently on the two paths.
    mp_mod(&a, &m, &ar);
    tktest::Z za(&ar.v), zm(&m.v), want;
    // GMP returns zero when there is no inverse, and want is then not usable, so it is compared
    // only when has is set.
    int has = mpz_invert(want.z, za.z, zm.z);
    int rc = mp_mod_inverse(&ar, &m, &out);
    if (has) {
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(out.words(), want.words());
      Num e;
      // Euclid is run for odd moduli as well, which checks the two methods against each other.
      ASSERT_EQ(mp_mod_inverse_euclid(&ar, &m, &e), 0);
      ASSERT_EQ(e.words(), want.words());
    } else {
      ASSERT_EQ(rc, MP_E_NOT_INVERTIBLE);
    }
  }
}
#endif

}  // namespace
